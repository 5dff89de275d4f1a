// The System Agent's register map: the fixed bus/device/function numbers of its PCI functions,
// the host bridge's (0/0/0) configuration registers, the PAM registers, the PEG root ports' own
// registers, the memory-controller register block (MCHBAR) and the integrated graphics device's
// own registers. Each register is
// followed by its fields. Standard PCI and PCI Express registers are in pci_regs.h.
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
// The integrated graphics device (IGD).
constexpr UINT32 kIgdDevice = 2;
constexpr UINT32 kIgdFunction = 0;

// ---- Host bridge (0/0/0) ----

// MCHBAR: base of the memory-controller register block; low dword, then bits 63:32. The block
// is 32 KB and decodes only while the enable bit is set; the base field holds address bits
// 38:15, the bits below and above it are reserved.
constexpr UINT32 kHostBridgeMchBar = 0x48;
constexpr UINT32 kHostBridgeMchBarEnable = 0x1;              // the block decodes
constexpr UINT32 kHostBridgeMchBarAddressMask = 0xFFFF8000;  // base bits 31:15
constexpr UINT32 kHostBridgeMchBarHigh = 0x4C;
constexpr UINT32 kHostBridgeMchBarHighAddressMask = 0x0000007F;  // base bits 38:32

// GGC: graphics control, 16 bits.
constexpr UINT32 kHostBridgeGraphicsControl = 0x50;
constexpr UINT32 kGraphicsControlGgmsShift = 6;  // GTT memory size: 1 MB << GGMS
constexpr UINT32 kGraphicsControlGgmsMask = 0x3;
constexpr UINT32 kGraphicsControlGmsShift = 8;  // graphics (stolen data) memory size code
constexpr UINT32 kGraphicsControlGmsMask = 0xFF;
// GMS codes below 0xF0 count in 32 MB units, the others in 4 MB units from 0xF0 (4 MB) on.
constexpr UINT32 kGmsFirst4MbCode = 0xF0;
constexpr UINT32 kGms32MbShift = 25;
constexpr UINT32 kGms4MbShift = 22;
constexpr UINT32 kGmsBase4MbCode = 0xEF;
constexpr UINT32 kOneMegabyteShift = 20;
// Graphics data memory (GMS) and GTT memory (GGMS) that the graphics control register takes
// from DRAM just below TOLUD. Counted in 64 bits: the largest GMS codes describe 4 GB and more,
// which 32 bits would wrap to nothing.
constexpr UINT64 GraphicsDataStolenBytes(UINT16 GraphicsControl) {
  return ((GraphicsControl >> kGraphicsControlGmsShift) & kGraphicsControlGmsMask) <
                 kGmsFirst4MbCode
             ? static_cast<UINT64>((GraphicsControl >> kGraphicsControlGmsShift) &
                                   kGraphicsControlGmsMask)
                   << kGms32MbShift
             : static_cast<UINT64>(
                   ((GraphicsControl >> kGraphicsControlGmsShift) & kGraphicsControlGmsMask) -
                   kGmsBase4MbCode)
                   << kGms4MbShift;
}
constexpr UINT64 GraphicsGttStolenBytes(UINT16 GraphicsControl) {
  return 1ULL << (((GraphicsControl >> kGraphicsControlGgmsShift) & kGraphicsControlGgmsMask) +
                  kOneMegabyteShift);
}

// DEVEN: which of the System Agent's devices answer.
constexpr UINT32 kHostBridgeDeviceEnable = 0x54;
constexpr UINT32 kDeviceEnableIgdShift = 4;  // 0/2/0

// PCIEXBAR: base of the PCI Express configuration window; low dword, then bits 63:32.
constexpr UINT32 kHostBridgePciExBar = 0x60;
constexpr UINT32 kHostBridgePciExBarEnable = 0x1;
constexpr UINT32 kHostBridgePciExBarAddressMask = ~0x7u;  // bits 2:0 are the enable and size
constexpr UINT32 kHostBridgePciExBarHigh = 0x64;
// Bits 2:1 give the window's length, and with it the number of buses it decodes: 0 = 256 MB
// (256 buses), 1 = 128 MB, 2 = 64 MB.
constexpr UINT32 kHostBridgePciExBarLengthShift = 1;
constexpr UINT32 kHostBridgePciExBarLengthMask = 0x3;
constexpr UINT8 kPciExBarAllBuses = 0xFF;  // bus-number mask of a 256 MB window

// PAM0..PAM6: decode of the legacy BIOS area 0xC0000-0xFFFFF, one byte each. PAM0 holds the
// segment 0xF0000-0xFFFFF in bits 5:4; PAM1..PAM6 hold two 16 KB segments each, the lower one
// in bits 1:0 and the upper one in bits 5:4. In each field the low bit enables reads from
// DRAM, the high bit writes to DRAM.
constexpr UINT32 kHostBridgePam0 = 0x80;
constexpr UINT32 kHostBridgePamCount = 7;
constexpr UINT8 kPamLowReadEnable = 0x01;
constexpr UINT8 kPamLowWriteEnable = 0x02;
constexpr UINT8 kPamHighReadEnable = 0x10;
constexpr UINT8 kPamHighWriteEnable = 0x20;
constexpr UINT8 kPamLowField = kPamLowReadEnable | kPamLowWriteEnable;
constexpr UINT8 kPamHighField = kPamHighReadEnable | kPamHighWriteEnable;

// The System Agent's configuration lock; the lock bit stays set once written until reset.
constexpr UINT32 kHostBridgeLock = 0x88;
constexpr UINT8 kHostBridgeLockBit = 0x10;

// REMAPBASE and REMAPLIMIT: the window that relocates the DRAM hidden under the MMIO hole;
// TOM: top of DRAM. Low dwords, then bits 63:32.
constexpr UINT32 kHostBridgeRemapBase = 0x90;
constexpr UINT32 kHostBridgeRemapBaseHigh = 0x94;
constexpr UINT32 kHostBridgeRemapLimit = 0x98;
constexpr UINT32 kHostBridgeRemapLimitHigh = 0x9C;
constexpr UINT32 kHostBridgeTom = 0xA0;
constexpr UINT32 kHostBridgeTomHigh = 0xA4;
// All three hold address bits 38:20 (the 64-bit pair read as one value); the limit names the
// last MB it covers, so the limit address has its low 20 bits set.
constexpr UINT64 kHostBridgeMemoryMapAddressMask = 0x7FFFF00000ULL;
constexpr UINT64 kHostBridgeRemapLimitLowBits = 0xFFFFFULL;

// TOLUD: top of low usable DRAM (address bits 31:20), with its lock bit.
constexpr UINT32 kHostBridgeTolud = 0xBC;
constexpr UINT32 kHostBridgeToludLock = 0x1;
constexpr UINT32 kHostBridgeToludAddressMask = 0xFFF00000;

// TSEG base: the bottom of the system-management memory the platform's firmware keeps just below
// the graphics stolen memory (address bits 31:20; 0 = none), with its lock bit.
constexpr UINT32 kHostBridgeTsegBase = 0xB8;
constexpr UINT32 kHostBridgeTsegBaseLock = 0x1;
constexpr UINT32 kHostBridgeTsegBaseAddressMask = 0xFFF00000;

// CAPID0_A: capabilities fused into this part.
constexpr UINT32 kHostBridgeCapabilitiesA = 0xE4;
constexpr UINT32 kCapabilitiesADmaRemapDisabled = 1u << 23;  // no DMA-remapping units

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

// Package C-state configuration; bits 2:0 select the configuration.
constexpr UINT32 kMchBarPackageCStateConfig = 0xC0F;
constexpr UINT8 kPackageCStateConfigMask = 0x7;

// Address decoder: how system addresses map onto channels, DIMMs and ranks. Sizes are in GB.

// Inter-channel decode: the memory type, which physical channel is channel L (the larger one),
// stacked mode (channel L's memory below the boundary, channel S's above it) and channel S's size,
// the part of the map where the two channels alternate line by line.
constexpr UINT32 kMchBarInterChannelDecode = 0x5000;
constexpr UINT32 kInterChannelDecodeDdrType = 0x00000003;
constexpr UINT32 kDdrTypeDdr4 = 0;
constexpr UINT32 kDdrTypeDdr3 = 1;
constexpr UINT32 kDdrTypeLpddr3 = 2;
constexpr UINT32 kDdrTypeLowPower = 3;
constexpr UINT32 kInterChannelDecodeChannelLMap = 0x00000010;  // channel L is channel 1
constexpr UINT32 kInterChannelDecodeStackedMode = 0x00000100;
constexpr UINT32 kInterChannelDecodeStackedSwap = 0x00000200;  // channel S below the boundary
constexpr UINT32 kInterChannelDecodeChannelSSizeShift = 12;
constexpr UINT32 kInterChannelDecodeChannelSSize = 0x0007F000;
constexpr UINT32 kInterChannelDecodeStackedBoundaryShift = 24;
constexpr UINT32 kInterChannelDecodeStackedBoundary = 0x07000000;  // log2 of the boundary

// Intra-channel decode, one per channel: which slot holds DIMM L (the larger one), and how the
// ranks interleave. With high-order rank interleaving the rank is DIMM-address bit 20 plus the
// rank position field.
constexpr UINT32 kMchBarIntraChannelDecode0 = 0x5004;
constexpr UINT32 kMchBarIntraChannelDecode1 = 0x5008;
constexpr UINT32 kIntraChannelDecodeDimmLMap = 0x00000001;  // DIMM L is in slot 1
constexpr UINT32 kIntraChannelDecodeRankInterleave = 0x00000010;
constexpr UINT32 kIntraChannelDecodeEnhancedInterleave = 0x00000100;  // XOR with partner bits
constexpr UINT32 kIntraChannelDecodeHighOrderRankInterleave = 0x01000000;
constexpr UINT32 kIntraChannelDecodeHighOrderRankPositionShift = 28;
constexpr UINT32 kIntraChannelDecodeHighOrderRankPosition = 0x70000000;

// DIMM decode, one per channel: size, device width code, dual rank and high density of DIMM L
// and DIMM S. A width code is 0 for x8, 1 for x16, 2 for x32.
constexpr UINT32 kMchBarDimmDecode0 = 0x500C;
constexpr UINT32 kMchBarDimmDecode1 = 0x5010;
constexpr UINT32 kDimmDecodeDimmLSizeShift = 0;
constexpr UINT32 kDimmDecodeDimmLSize = 0x0000003F;
constexpr UINT32 kDimmDecodeDimmLWidthShift = 8;
constexpr UINT32 kDimmDecodeDimmLWidth = 0x00000300;
constexpr UINT32 kDimmDecodeDimmLDualRank = 0x00000400;
constexpr UINT32 kDimmDecodeDimmLHighDensity = 0x00000800;
constexpr UINT32 kDimmDecodeDimmSSizeShift = 16;
constexpr UINT32 kDimmDecodeDimmSSize = 0x003F0000;
constexpr UINT32 kDimmDecodeDimmSWidthShift = 24;
constexpr UINT32 kDimmDecodeDimmSWidth = 0x03000000;
constexpr UINT32 kDimmDecodeDimmSDualRank = 0x04000000;
constexpr UINT32 kDimmDecodeDimmSHighDensity = 0x08000000;

// Channel hash: where the channels alternate, the channel is the parity of the line bits the
// mask selects (line bits 13:0), and that parity takes the place of line bit Lsb.
constexpr UINT32 kMchBarChannelHash = 0x5024;
constexpr UINT32 kChannelHashMaskShift = 6;
constexpr UINT32 kChannelHashMask = 0x000FFFC0;
constexpr UINT32 kChannelHashLsbShift = 24;
constexpr UINT32 kChannelHashLsb = 0x03000000;
constexpr UINT32 kChannelHashEnable = 0x10000000;

// Host latency tolerance: the snoop latency in bits 31:16, the no-snoop latency in 15:0, both in
// LTR format with bit 14 marking a valid value; the host reports these for the PEG hierarchy.
constexpr UINT32 kMchBarHostLatency = 0x5D30;
constexpr UINT32 kHostLatencySnoopShift = 16;
constexpr UINT16 kHostLatencyValid = 0x4000;

// Register bases of the two DMA-remapping units: the IGD's, and the one for the other devices.
// A unit whose enable bit is clear does not decode its registers: it is not there.
constexpr UINT32 kMchBarGfxDmaRemapBase = 0x5400;
constexpr UINT32 kMchBarDefaultDmaRemapBase = 0x5410;
constexpr UINT32 kDmaRemapBaseEnable = 0x1;

// ---- Integrated graphics device (0/2/0) ----

// Graphics translation table and memory-mapped registers (BAR0, 64-bit), graphics aperture
// (BAR2, 64-bit), I/O BAR (BAR4).
constexpr UINT32 kIgdGttMmAdr = PciBaseAddress(0);
constexpr UINT32 kIgdGttMmAdrHigh = PciBaseAddress(1);
constexpr UINT32 kIgdGmAdr = PciBaseAddress(2);
constexpr UINT32 kIgdGmAdrHigh = PciBaseAddress(3);
constexpr UINT32 kIgdIoBar = PciBaseAddress(4);
// SWSCI: software SCI, through which the graphics driver calls ACPI code.
constexpr UINT32 kIgdSwsci = 0xE8;
// 16 bits live (S3 saves the dword 0xE8..0xEB): bit 0 raises the event, bit 15 routes it as an
// SCI (set) rather than an SMI (clear).
constexpr UINT16 kIgdSwsciTrigger = 0x0001;
constexpr UINT16 kIgdSwsciRouteSci = 0x8000;
// ASLS: physical address of the IGD OpRegion.
constexpr UINT32 kIgdOpRegionAddress = 0xFC;
// The platform's discrete graphics device takes its OpRegion's address at the same offset.
constexpr UINT32 kDiscreteGraphicsOpRegionAddress = 0xFC;

// ---- Host-bridge access through the configuration window ----

inline UINT8 HostBridgeRead8(UINT32 Register) {
  return PciRead8(kSaBus, kHostBridgeDevice, kHostBridgeFunction, Register);
}
inline UINT16 HostBridgeRead16(UINT32 Register) {
  return PciRead16(kSaBus, kHostBridgeDevice, kHostBridgeFunction, Register);
}
inline UINT32 HostBridgeRead32(UINT32 Register) {
  return PciRead32(kSaBus, kHostBridgeDevice, kHostBridgeFunction, Register);
}
constexpr UINT64 HostBridgeConfigAddress(UINT32 Register) {
  return PciConfigAddress(kSaBus, kHostBridgeDevice, kHostBridgeFunction, Register);
}

// The memory-controller block's base as the host bridge decodes it: the base field of 0x4C:0x48
// (the block may lie above 4 GB, so both halves are read); 0 while the enable bit is clear, when
// nothing answers at any base.
inline UINT64 ReadMchBarBase(VOID) {
  UINT32 Low = HostBridgeRead32(kHostBridgeMchBar);
  if ((Low & kHostBridgeMchBarEnable) == 0) {
    return 0;
  }
  UINT32 High = HostBridgeRead32(kHostBridgeMchBarHigh) & kHostBridgeMchBarHighAddressMask;
  return static_cast<UINT64>(High) << 32 | (Low & kHostBridgeMchBarAddressMask);
}

inline UINT16 IgdRead16(UINT32 Register) {
  return PciRead16(kSaBus, kIgdDevice, kIgdFunction, Register);
}
