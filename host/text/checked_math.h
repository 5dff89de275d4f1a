// Arithmetic on numbers that come from users (command-line values, board fields, register values
// given as text): every sum and product of them goes through these, so that a value near 2^64
// is refused or clamped by its caller instead of wrapping into a small, wrong one.
#pragma once

#include <cstdint>

namespace sim {

// *sum = a + b; false (and *sum untouched) when the sum does not fit in 64 bits.
inline bool CheckedAdd(uint64_t a, uint64_t b, uint64_t* sum) {
  uint64_t result = 0;
  if (__builtin_add_overflow(a, b, &result)) {
    return false;
  }
  *sum = result;
  return true;
}

// *product = a * b; false (and *product untouched) when the product does not fit in 64 bits.
inline bool CheckedMultiply(uint64_t a, uint64_t b, uint64_t* product) {
  uint64_t result = 0;
  if (__builtin_mul_overflow(a, b, &result)) {
    return false;
  }
  *product = result;
  return true;
}

// How many of 0, step, 2 * step, ... lie below `count` (step at least 1): the rounded-up
// quotient, without the overflow of (count + step - 1) / step.
inline uint64_t CountOfSteps(uint64_t count, uint64_t step) {
  return count == 0 ? 0 : (count - 1) / step + 1;
}

}  // namespace sim
