// The machine of a board: CPU, host bridge, PCI functions and topology, chipset, memory
// controller and memory decode registers, option ROMs and the I/O APIC, captured as its
// power-on state.
#pragma once

#include "host/board/board.h"
#include "host/machine/machine.h"

namespace sim {

void BuildBoardMachine(const Board& board, Machine& machine);

}  // namespace sim
