// The batch decoding steps compiled for processors with BMI2 (PEXT/PDEP) and POPCNT (the channel
// hash's parity). BatchDecoder calls them only when the processor reports both; everything else
// in the program stays free of them.
#pragma GCC target("bmi2,popcnt")

#include <immintrin.h>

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

}  // namespace

Result ForwardBmi2(const Setting& s, uint64_t address, DramCoordinates* out) {
  return Forward<Bmi2Bits>(s, address, out);
}
Result ReverseBmi2(const Setting& s, const DramCoordinates& in, uint64_t* address) {
  return Reverse<Bmi2Bits>(s, in, address);
}

}  // namespace batch_detail
}  // namespace sim
