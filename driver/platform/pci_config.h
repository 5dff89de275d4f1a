// PCI configuration space through the memory-mapped configuration window (PCI Express enhanced
// configuration access): register R of B/D/F lies at base + (B << 20) + (D << 15) + (F << 12) + R.
#pragma once

#include "driver/platform/hw_access.h"

// Physical base of the System Agent's configuration window.
constexpr UINT64 kPciExpressBaseAddress = 0xF8000000ULL;

// Where bus, device and function sit in an offset inside the window.
constexpr UINT32 kPciConfigBusShift = 20;
constexpr UINT64 kPciConfigBusMask = 0xFF;
constexpr UINT32 kPciConfigDeviceShift = 15;
constexpr UINT64 kPciConfigDeviceMask = 0x1F;
constexpr UINT32 kPciConfigFunctionShift = 12;
constexpr UINT64 kPciConfigFunctionMask = 0x7;

constexpr UINT64 PciConfigAddress(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  return kPciExpressBaseAddress + (static_cast<UINT64>(Bus) << kPciConfigBusShift) +
         (static_cast<UINT64>(Device) << kPciConfigDeviceShift) +
         (static_cast<UINT64>(Function) << kPciConfigFunctionShift) + Register;
}

inline UINT8 PciRead8(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  return MmioRead8(PciConfigAddress(Bus, Device, Function, Register));
}
inline UINT16 PciRead16(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  return MmioRead16(PciConfigAddress(Bus, Device, Function, Register));
}
inline UINT32 PciRead32(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  return MmioRead32(PciConfigAddress(Bus, Device, Function, Register));
}
inline VOID PciWrite8(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register, UINT8 V) {
  MmioWrite8(PciConfigAddress(Bus, Device, Function, Register), V);
}
inline VOID PciWrite16(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register, UINT16 V) {
  MmioWrite16(PciConfigAddress(Bus, Device, Function, Register), V);
}
inline VOID PciWrite32(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register, UINT32 V) {
  MmioWrite32(PciConfigAddress(Bus, Device, Function, Register), V);
}

// I/O-port configuration mechanism: 0xCF8 takes the address, 0xCFC..0xCFF the data.
constexpr UINT16 kPciConfigAddressPort = 0xCF8;
constexpr UINT16 kPciConfigDataPort = 0xCFC;
constexpr UINT32 kPciConfigEnable = 0x80000000;
constexpr UINT32 PciCf8Address(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  return kPciConfigEnable | (Bus << 16) | (Device << 11) | (Function << 8) | Register;
}

// One access through ports 0xCF8/0xCFC. The address/data pair must not be split: interrupts
// stay disabled across it and 0xCF8 gets its previous value back afterwards, so an interrupted
// configuration cycle of other code survives. Begin selects the register's dword; the data
// byte lanes are 0xCFC + (Register AND 3).
constexpr UINT32 kPciConfigDwordMask = 0xFC;
constexpr UINT32 kPciConfigByteLaneMask = 0x03;

struct PciPortAccess {
  BOOLEAN InterruptState;
  UINT32 SavedAddress;
};

// Begin and End are kept out of line: each of their callers would otherwise carry the port
// sequence and the interrupt-flag handling.
__attribute__((noinline)) inline PciPortAccess BeginPciPortAccess(UINT32 Bus, UINT32 Device,
                                                                  UINT32 Function,
                                                                  UINT32 Register) {
  PciPortAccess Access;
  Access.InterruptState = SaveAndDisableInterrupts();
  Access.SavedAddress = IoRead32(kPciConfigAddressPort);
  IoWrite32(kPciConfigAddressPort,
            PciCf8Address(Bus, Device, Function, Register & kPciConfigDwordMask));
  return Access;
}

__attribute__((noinline)) inline VOID EndPciPortAccess(const PciPortAccess& Access) {
  IoWrite32(kPciConfigAddressPort, Access.SavedAddress);
  SetInterruptState(Access.InterruptState);
}

inline UINT16 PciPortDataPort(UINT32 Register) {
  return static_cast<UINT16>(kPciConfigDataPort + (Register & kPciConfigByteLaneMask));
}
