// The batch decoding steps compiled for processors with BMI2 (PEXT/PDEP) and POPCNT (the channel
// hash's parity). BatchDecoder calls them only when the processor reports both; everything else
// in the program stays free of them.
#pragma GCC target("bmi2,popcnt")

#include <immintrin.h>

#include <chrono>

#include "host/memory/batch_decode_steps.h"

namespace sim {
namespace batch_detail {

namespace {

struct Bmi2Bits {
  static uint64_t Gather(uint64_t value, const BatchDecoder::BitMask& mask) {
    return _pext_u64(value, mask.bits);
  }
  static uint64_t Scatter(uint64_t value, const BatchDecoder::BitMask& mask) {
    return _pdep_u64(value, mask.bits);
  }
};

using Fields = MaskFields<Bmi2Bits>;

}  // namespace

Result ForwardBmi2(const Setting& s, uint64_t address, DramCoordinates* out) {
  return Forward<Fields>(s, address, out);
}
Result ReverseBmi2(const Setting& s, const DramCoordinates& in, uint64_t* address) {
  return Reverse<Fields>(s, in, address);
}
Result ReverseCheckedBmi2(const Setting& s, const DramCoordinates& in, uint64_t* address) {
  return ReverseChecked<Fields>(s, in, address);
}
uint64_t RoundTripLinesBmi2(const Setting& s, uint64_t first, uint64_t end, uint64_t stride,
                            BatchDecoder::SlowLine slow, void* context) {
  return RoundTripLines<Fields>(s, first, end, stride, slow, context);
}

void VisitLinesBmi2(const Setting& s, uint64_t first, uint64_t end, BatchDecoder::LineVisit visit,
                    void* context) {
  VisitLines<Fields>(s, first, end, 1, [visit, context](const BatchDecoder::SweptLine& line) {
    visit(line, context);
  });
}

uint64_t PextChainNanoseconds(uint64_t mask, unsigned count) {
  const auto start = std::chrono::steady_clock::now();
  uint64_t value = 0x9E3779B97F4A7C15ULL;
  for (unsigned i = 0; i < count; ++i) {
    value = _pdep_u64(_pext_u64(value, mask), mask) ^ (value >> 1) ^ i;
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  asm volatile("" : : "r"(value));
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

}  // namespace batch_detail
}  // namespace sim
