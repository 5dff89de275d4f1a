// The System Agent's register map: the host bridge's (0/0/0) configuration registers and the
// memory-controller register block (MCHBAR). Each register is followed by its fields.
#pragma once

#include "driver/platform/pci_config.h"

// ---- Fixed locations on bus 0 ----

constexpr UINT32 kSaBus = 0;
constexpr UINT32 kHostBridgeDevice = 0;
constexpr UINT32 kHostBridgeFunction = 0;

// ---- Host bridge (0/0/0) ----

// MCHBAR: base of the memory-controller register block; low dword, then bits 63:32.
constexpr UINT32 kHostBridgeMchBar = 0x48;
constexpr UINT32 kHostBridgeMchBarEnable = 0x1;  // the block decodes
constexpr UINT32 kHostBridgeMchBarHigh = 0x4C;

// ---- Memory-controller register block (offsets from MCHBAR) ----

// Register bases of the two DMA-remapping units: the IGD's, and the one for the other devices.
constexpr UINT32 kMchBarGfxDmaRemapBase = 0x5400;
constexpr UINT32 kMchBarDefaultDmaRemapBase = 0x5410;
constexpr UINT32 kDmaRemapBaseEnable = 0x1;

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
