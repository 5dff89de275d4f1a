// Registers saved by value into the S3 boot script: what the link configuration and the PCI bus
// driver left in the host bridge, the integrated graphics device and the PAM registers, recorded
// as memory writes at the registers' configuration-window addresses.
#pragma once

#include "driver/platform/uefi_base.h"

// One configuration register on bus 0.
struct PciRegisterItem {
  UINT8 Device;
  UINT8 Function;
  UINT16 Offset;
};

// Host bridge: device enable register.
constexpr UINTN kHostBridgeSaveListSize = 1;
extern const PciRegisterItem kHostBridgeSaveList[kHostBridgeSaveListSize];
// IGD: the upper half of each 64-bit BAR before its lower half, the command register last, so
// that replay restores the decode addresses before it enables decoding.
constexpr UINTN kIgdSaveListSize = 8;
extern const PciRegisterItem kIgdSaveList[kIgdSaveListSize];

// Reads each 32-bit register of List in order and records a 32-bit memory write of the value at
// its configuration-window address. Count 0 records nothing.
VOID SavePciRegisterList(const PciRegisterItem* List, UINTN Count);
// The host-bridge list.
VOID SaveHostBridgeRegisters(VOID);
// The IGD list when the IGD is present (vendor ID not 0xFFFF), then the seven PAM registers.
VOID SaveIgdAndPamRegisters(VOID);
