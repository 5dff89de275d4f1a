// Write behaviour of the configuration registers whose hardware the driver depends on. A board
// supplies power-on values; these functions make the bits that hardware lets software change
// writable, and give lock bits their set-once behaviour.
#pragma once

#include "driver/platform/pci_regs.h"
#include "driver/platform/sa_regs.h"
#include "host/machine/machine.h"

namespace sim {

// Type 0/1 header registers that every function lets software program: command, BARs, the
// bridge bus numbers and windows, interrupt line.
void ApplyStandardHeaderModel(PciFunction& function);
// Host bridge: MCHBAR, graphics control, device enable, PCIEXBAR and PAM registers are
// read-write; bit 4 of register 0x88 is a lock bit that stays set once written.
void ApplyHostBridgeModel(PciFunction& host_bridge);
// IGD: the OpRegion address (0xFC) and software-scratch (0xE8) registers are read-write.
void ApplyIgdModel(PciFunction& igd);

}  // namespace sim
