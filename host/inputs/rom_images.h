// The ROM images a board describes: VBTs, option ROMs of PCI functions (each with its PCI data
// structure and, where the board gives one, a VBT inside), and the legacy video ROM that the
// legacy BIOS shadowed at 0xC0000.
#pragma once

#include <cstdint>
#include <vector>

#include "host/board/board.h"
#include "host/machine/machine.h"

namespace sim {

// A VBT of spec.size bytes (at least its header), with its signature, size field and version.
std::vector<uint8_t> BuildVbt(const VbtSpec& spec);
// An option ROM image; the defaults of vendor, device and class come from the arguments.
std::vector<uint8_t> BuildOptionRom(const OptionRomSpec& spec, uint16_t vendor_id,
                                    uint16_t device_id, uint32_t class_code);
// Gives the board's PCI functions their option ROMs.
void ApplyOptionRoms(const Board& board, Machine& machine);
// Writes the legacy video ROM at 0xC0000 (after the physical memory was cleared for the boot).
void WriteLegacyVideoRom(const Board& board);

}  // namespace sim
