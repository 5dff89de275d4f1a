// Whether a board's PCI topology is one the configuration window can reach: every bridge's bus
// numbers in order, no two bridges claiming one bus, every function on a bus some bridge gives
// (through bridges whose buses lie inside their parent's), no function beyond the buses the host
// bridge's PCIEXBAR decodes. The
// [[pcie]], [[pci]] and pci_dump functions are checked alike; an error names the board's
// file:line:column or the dump's line.
#pragma once

#include "host/board/board.h"
#include "host/board/toml_fields.h"

namespace sim {

void CheckBusNumbers(FieldReader& root, const Board& board);

}  // namespace sim
