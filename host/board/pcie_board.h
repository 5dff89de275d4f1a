// The board-file parts of the PCI Express topology and link policy:
//   [[pcie]]            functions by meaning (type, bus numbers, link and latency figures)
//   pci_dump = "FILE"   functions imported from an `lspci -xxxx` dump (relative to the board)
//   [policy.pcie]       snoop/no-snoop latencies and the ASPM and LTR override tables
// and the functions they put into the machine (the PcieConfig block: host/inputs/config_blocks.h).
#pragma once

#include <cstdint>
#include <vector>

#include "host/board/board.h"
#include "host/board/toml_fields.h"
#include "host/machine/machine.h"

namespace sim {

// Reads [[pcie]] and pci_dump from the top level of the board.
void ReadPcieTopology(FieldReader& root, Board* board);
// Reads the latencies of one peg_power_mgmt record.
void ReadPegPowerMgmtLatencies(FieldReader& record, PegPowerMgmtSpec* spec);
// Reads aspm_override and ltr_override from [policy.pcie].
void ReadPcieOverrideTables(FieldReader& pcie, PcieConfigSpec* spec);
// Reports a location given by [[pcie]] or the dump that another table also gives.
void CheckPcieLocations(FieldReader& root, const Board& board, bool host_bridge_given);

// Builds the [[pcie]] functions, then the imported ones (their bytes win over every other
// source of the same registers).
void BuildPcieTopology(const Board& board, Machine& machine);

}  // namespace sim
