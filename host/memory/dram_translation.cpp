#include "host/memory/dram_translation.h"

namespace sim {

bool SystemToDram(const AddressDecodeRegisters& registers, uint64_t address, DramCoordinates* out) {
  UINT32 row = 0;
  const bool ok =
      TranslateSystemToDram(&kDecodeServices, address, registers, &out->channel, &out->dimm,
                            &out->rank, &out->bank_group, &out->bank, &row, &out->column);
  out->row = row;
  return ok;
}

bool DramToSystem(const AddressDecodeRegisters& registers, const DramCoordinates& in,
                  uint64_t* address) {
  UINT64 result = 0;
  const bool ok =
      TranslateDramToSystem(&kDecodeServices, in.channel, in.dimm, in.rank, in.bank_group, in.bank,
                            in.row, in.column, registers, &result);
  *address = result;
  return ok;
}

uint64_t SystemAddressOfLine(const AddressDecodeRegisters& registers, uint64_t line) {
  const uint64_t tolud = registers.Tolud & kHostBridgeToludAddressMask;
  const uint64_t remap_base = registers.RemapBase & kHostBridgeMemoryMapAddressMask;
  const uint64_t remap_limit =
      (registers.RemapLimit & kHostBridgeMemoryMapAddressMask) | kHostBridgeRemapLimitLowBits;
  const uint64_t memory = line << kLineShift;
  if (remap_limit > remap_base && memory >= tolud && memory <= tolud + (remap_limit - remap_base)) {
    return memory - tolud + remap_base;
  }
  return memory;
}

}  // namespace sim
