// One address at a time through the driver's translation cores, for the analytics of a memory
// configuration (the CLI's translate command, the sweep, the memory map): DRAM coordinates of a
// system address and back, and the system address of a memory line.
#pragma once

#include <cstdint>

#include "driver/address_translation/address_translation.h"

namespace sim {

// DRAM coordinates as the translation cores give them.
struct DramCoordinates {
  uint16_t channel = 0;
  uint16_t dimm = 0;
  uint16_t rank = 0;
  uint16_t bank_group = 0;
  uint16_t bank = 0;
  uint32_t row = 0;
  uint16_t column = 0;
};

// Whether two records name the same coordinates, field by field.
inline bool SameCoordinates(const DramCoordinates& a, const DramCoordinates& b) {
  return a.channel == b.channel && a.dimm == b.dimm && a.rank == b.rank &&
         a.bank_group == b.bank_group && a.bank == b.bank && a.row == b.row && a.column == b.column;
}

bool SystemToDram(const AddressDecodeRegisters& registers, uint64_t address, DramCoordinates* out);
bool DramToSystem(const AddressDecodeRegisters& registers, const DramCoordinates& in,
                  uint64_t* address);

// The system address of memory line `line` (below Tom): the line itself, or its image in the
// remap window where it lies behind the MMIO hole.
uint64_t SystemAddressOfLine(const AddressDecodeRegisters& registers, uint64_t line);

}  // namespace sim
