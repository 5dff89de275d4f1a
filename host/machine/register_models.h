// Write behaviour of the configuration registers whose hardware the driver depends on. A board
// supplies power-on values; these functions make the bits that hardware lets software change
// writable, and give lock bits their set-once behaviour.
#pragma once

#include "host/machine/machine.h"

namespace sim {

// Host-bridge register offsets (0/0/0).
constexpr uint32_t kHostBridgeMchBar = 0x48;
constexpr uint32_t kHostBridgeGraphicsControl = 0x50;
constexpr uint32_t kHostBridgeDeviceEnable = 0x54;
constexpr uint32_t kHostBridgePciExBar = 0x60;
constexpr uint32_t kHostBridgePam0 = 0x80;
constexpr uint32_t kHostBridgePamCount = 7;
constexpr uint32_t kHostBridgeLock = 0x88;
constexpr uint8_t kHostBridgeLockBit = 0x10;
constexpr uint32_t kHostBridgeTolud = 0xBC;
constexpr uint32_t kHostBridgeCapabilitiesA = 0xE4;

// Type 0/1 header registers that every function lets software program: command, BARs, the
// bridge bus numbers and windows, interrupt line.
void ApplyStandardHeaderModel(PciFunction& function);
// Host bridge: MCHBAR, graphics control, device enable, PCIEXBAR and PAM registers are
// read-write; bit 4 of register 0x88 is a lock bit that stays set once written.
void ApplyHostBridgeModel(PciFunction& host_bridge);
// IGD: the OpRegion address (0xFC) and software-scratch (0xE8) registers are read-write.
void ApplyIgdModel(PciFunction& igd);

}  // namespace sim
