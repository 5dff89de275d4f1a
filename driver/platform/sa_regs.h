// The System Agent's register map: the fixed locations of its PCI functions, the host bridge's
// (0/0/0) configuration registers, the PEG root ports' own registers and the memory-controller
// register block (MCHBAR). Each register is followed by its fields. Standard PCI and PCI Express
// registers are in pci_regs.h.
#pragma once

#include "driver/platform/pci_config.h"
#include "driver/platform/pci_regs.h"

// ---- Fixed locations on bus 0 ----

constexpr UINT32 kSaBus = 0;
constexpr UINT32 kHostBridgeDevice = 0;
constexpr UINT32 kHostBridgeFunction = 0;
// The PCI Express graphics (PEG) root ports 0/1/0, 0/1/1 and 0/1/2.
constexpr UINT32 kPegDevice = 1;
constexpr UINT32 kPegFunctionCount = 3;

// ---- Host bridge (0/0/0) ----

// MCHBAR: base of the memory-controller register block; low dword, then bits 63:32.
constexpr UINT32 kHostBridgeMchBar = 0x48;
constexpr UINT32 kHostBridgeMchBarEnable = 0x1;  // the block decodes
constexpr UINT32 kHostBridgeMchBarHigh = 0x4C;

// PCIEXBAR: the PCI Express configuration window. Bits 2:1 give its length, and with it the
// number of buses it decodes: 0 = 256 MB (256 buses), 1 = 128 MB, 2 = 64 MB.
constexpr UINT32 kHostBridgePciExBar = 0x60;
constexpr UINT32 kHostBridgePciExBarEnable = 0x1;
constexpr UINT32 kHostBridgePciExBarLengthShift = 1;
constexpr UINT32 kHostBridgePciExBarLengthMask = 0x3;
constexpr UINT8 kPciExBarAllBuses = 0xFF;  // bus-number mask of a 256 MB window

// ---- PEG root ports (0/1/0..0/1/2) ----

// The root ports' PCI Express capability sits at 0xA0, so their Link Capabilities, Device
// Capabilities 2 and Device Control 2 are at fixed offsets. On these ports firmware may write
// the ASPM Support field of Link Capabilities, to advertise both L0s and L1.
constexpr UINT32 kPegCapability = 0xA0;
constexpr UINT32 kPegLinkCap = kPegCapability + kPciExpLinkCap;  // 0xAC
constexpr UINT32 kPegDevCap2 = kPegCapability + kPciExpDevCap2;  // 0xC4
constexpr UINT32 kPegDevCtl2 = kPegCapability + kPciExpDevCtl2;  // 0xC8
constexpr UINT32 kPegLinkCapAspmBoth = kPciExpLinkCapAspm;       // report L0s and L1

// Root-port link power control: bits 27:26 hold the port out of ASPM entry while set.
constexpr UINT32 kPegLinkPowerControl = 0x200;
constexpr UINT32 kPegLinkPowerControlAspmHold = 0x0C000000;

// Root-port power-management enable: bit 2 lets the port's ASPM states take effect.
constexpr UINT32 kPegPowerMgmtEnable = 0x258;
constexpr UINT32 kPegPowerMgmtEnableAspm = 0x00000004;

// ---- Memory-controller register block (offsets from MCHBAR) ----

// Register bases of the two DMA-remapping units: the IGD's, and the one for the other devices.
constexpr UINT32 kMchBarGfxDmaRemapBase = 0x5400;
constexpr UINT32 kMchBarDefaultDmaRemapBase = 0x5410;
constexpr UINT32 kDmaRemapBaseEnable = 0x1;

// Host latency tolerance: the snoop latency in bits 31:16, the no-snoop latency in 15:0, both in
// LTR format with bit 14 marking a valid value; the host reports these for the PEG hierarchy.
constexpr UINT32 kMchBarHostLatency = 0x5D30;
constexpr UINT32 kHostLatencySnoopShift = 16;
constexpr UINT16 kHostLatencyValid = 0x4000;

// ---- Host-bridge access through the configuration window ----

inline UINT32 HostBridgeRead32(UINT32 Register) {
  return PciRead32(kSaBus, kHostBridgeDevice, kHostBridgeFunction, Register);
}

// The memory-controller block's 64-bit base (0x4C:0x48) with the enable bit cleared; 0 when the
// block was never given a base. The block may lie above 4 GB, so both halves are always read.
inline UINT64 ReadMchBarBase(VOID) {
  return (static_cast<UINT64>(HostBridgeRead32(kHostBridgeMchBarHigh)) << 32 |
          HostBridgeRead32(kHostBridgeMchBar)) &
         ~static_cast<UINT64>(kHostBridgeMchBarEnable);
}
