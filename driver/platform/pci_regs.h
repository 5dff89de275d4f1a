// Standard PCI configuration registers and their fields, common to every function (type 0 and
// type 1 headers). The System Agent's own registers are in sa_regs.h.
#pragma once

#include "driver/platform/uefi_base.h"

// Vendor ID; an absent function reads all ones.
constexpr UINT32 kPciVendorId = 0x00;
constexpr UINT16 kPciVendorIdAbsent = 0xFFFF;
constexpr UINT32 kPciAbsentDword = 0xFFFFFFFF;
constexpr UINT32 kPciDeviceId = 0x02;

// Command register.
constexpr UINT32 kPciCommand = 0x04;
constexpr UINT16 kPciCommandIoSpace = 0x0001;
constexpr UINT16 kPciCommandMemorySpace = 0x0002;
constexpr UINT16 kPciCommandBusMaster = 0x0004;
constexpr UINT16 kPciCommandParityErrorResponse = 0x0040;
constexpr UINT16 kPciCommandSerrEnable = 0x0100;
constexpr UINT16 kPciCommandInterruptDisable = 0x0400;

// Class code: programming interface, sub-class and base class as one 24-bit field.
constexpr UINT32 kPciClassCode = 0x09;

// Header type: bits 6:0 the layout, bit 7 a multi-function device.
constexpr UINT32 kPciHeaderType = 0x0E;
constexpr UINT8 kPciHeaderTypeLayoutMask = 0x7F;
constexpr UINT8 kPciHeaderTypeBridge = 0x01;

// Base address registers: six in a type 0 header, two in a type 1 header, one dword apart.
constexpr UINT32 kPciBaseAddress0 = 0x10;
constexpr UINT32 kPciBaseAddressSize = 4;
constexpr UINT32 kPciDeviceBaseAddressCount = 6;
constexpr UINT32 kPciBridgeBaseAddressCount = 2;
constexpr UINT32 PciBaseAddress(UINT32 Index) {
  return kPciBaseAddress0 + Index * kPciBaseAddressSize;
}

// Type 1 (bridge) header: bus numbers (primary, secondary, subordinate, latency timer) and the
// I/O, memory and prefetchable memory windows.
constexpr UINT32 kPciBridgeBusNumbers = 0x18;
constexpr UINT32 kPciBridgeIoBaseLimit = 0x1C;
constexpr UINT32 kPciBridgeMemoryBaseLimit = 0x20;
constexpr UINT32 kPciBridgePrefetchableBaseLimit = 0x24;
constexpr UINT32 kPciBridgePrefetchableBaseUpper = 0x28;
constexpr UINT32 kPciBridgePrefetchableLimitUpper = 0x2C;

// Interrupt line.
constexpr UINT32 kPciInterruptLine = 0x3C;
