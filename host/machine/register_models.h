// Write behaviour of the configuration registers whose hardware the driver depends on. A board
// supplies power-on values; these functions make the bits that hardware lets software change
// writable, and give lock bits their set-once behaviour.
#pragma once

#include <optional>
#include <vector>
#include "driver/platform/pci_regs.h"
#include "driver/platform/sa_regs.h"

#include "host/machine/machine.h"

namespace sim {

// A configuration register given by the board: stored at power-on, with the bits a write may
// change (the function's own model may add behaviour to known registers).
struct RegisterInit {
  uint32_t offset = 0;
  int width = 4;  // bytes
  uint32_t value = 0;
  std::optional<uint32_t> writable;  // default: read-only
};
// Stores each value at power-on and, where given, its writable bits.
void ApplyRegisterInits(ConfigSpace& config, const std::vector<RegisterInit>& inits);

// Type 0/1 header registers that every function lets software program: command, BARs, the
// bridge bus numbers and windows, interrupt line.
void ApplyStandardHeaderModel(PciFunction& function);
// Host bridge: MCHBAR, graphics control, device enable, PCIEXBAR and PAM registers are
// read-write; bit 4 of register 0x88 is a lock bit that stays set once written.
void ApplyHostBridgeModel(PciFunction& host_bridge);
// IGD: the OpRegion address (0xFC) and software-scratch (0xE8) registers are read-write.
void ApplyIgdModel(PciFunction& igd);

}  // namespace sim
