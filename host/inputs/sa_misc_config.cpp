// The SaMiscConfig block and the two reserved ranges its pointers name.
#include "host/inputs/config_blocks.h"
#include "host/inputs/input_layouts.h"
#include "host/inputs/little_endian.h"
#include "host/inputs/pool_copy.h"

namespace sim {

namespace {

using layout::SaMiscConfig;

// The returned address is that of the pool copy, so it stays usable after the local pair is gone.
uint64_t RangeInPlatformMemory(DxeEnvironment& dxe, const MemoryRangeSpec& range) {
  uint8_t pair[SaMiscConfig::kRangeSize] = {};
  PutLe64(pair, SaMiscConfig::kRangeBase, range.base);
  PutLe64(pair, SaMiscConfig::kRangeLimit, range.limit);
  return reinterpret_cast<uintptr_t>(CopyToPlatformPool(dxe, pair, sizeof(pair)));
}

}  // namespace

// Each pointer field gets the address of its own pool copy, so one call makes two copies, the USB
// range first. Bytes that no field here sets stay zero.
std::vector<uint8_t> SaMiscConfigBlock(const SaMiscConfigSpec& spec, DxeEnvironment& dxe) {
  std::vector<uint8_t> block(SaMiscConfig::kSize, 0);
  PutLe64(block.data(), SaMiscConfig::kRmrr1Range, RangeInPlatformMemory(dxe, spec.rmrr_usb));
  PutLe64(block.data(), SaMiscConfig::kRmrr3Range, RangeInPlatformMemory(dxe, spec.rmrr_other));
  PutLe32(block.data(), SaMiscConfig::kDiscretePlatformConfig, spec.field_30);
  return block;
}

}  // namespace sim
