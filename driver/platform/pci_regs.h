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

// Status register.
constexpr UINT32 kPciStatus = 0x06;
constexpr UINT16 kPciStatusCapabilityList = 0x0010;  // a capability list starts at 0x34

constexpr UINT32 kPciRevisionId = 0x08;
// Class code: programming interface, sub-class and base class as one 24-bit field.
constexpr UINT32 kPciClassCode = 0x09;
constexpr UINT32 kPciCacheLineSize = 0x0C;
constexpr UINT32 kPciLatencyTimer = 0x0D;

// Header type: bits 6:0 the layout, bit 7 a multi-function device.
constexpr UINT32 kPciHeaderType = 0x0E;
constexpr UINT8 kPciHeaderTypeLayoutMask = 0x7F;
constexpr UINT8 kPciHeaderTypeBridge = 0x01;
constexpr UINT32 kPciBist = 0x0F;

// Base address registers: six in a type 0 header, two in a type 1 header, one dword apart.
constexpr UINT32 kPciBaseAddress0 = 0x10;
constexpr UINT32 kPciBaseAddressSize = 4;
constexpr UINT32 kPciDeviceBaseAddressCount = 6;
constexpr UINT32 kPciBridgeBaseAddressCount = 2;
constexpr UINT32 PciBaseAddress(UINT32 Index) {
  return kPciBaseAddress0 + Index * kPciBaseAddressSize;
}

// Type 0 (device) header after the BARs.
constexpr UINT32 kPciSubsystemVendorId = 0x2C;
constexpr UINT32 kPciSubsystemId = 0x2E;
constexpr UINT32 kPciExpansionRom = 0x30;

// Type 1 (bridge) header: bus numbers (primary, secondary, subordinate, latency timer), the I/O,
// memory and prefetchable memory windows, the expansion ROM and the bridge control.
constexpr UINT32 kPciBridgeBusNumbers = 0x18;
constexpr UINT32 kPciBridgeIoBaseLimit = 0x1C;
constexpr UINT32 kPciBridgeSecondaryStatus = 0x1E;
constexpr UINT32 kPciBridgeMemoryBaseLimit = 0x20;
constexpr UINT32 kPciBridgePrefetchableBaseLimit = 0x24;
constexpr UINT32 kPciBridgePrefetchableBaseUpper = 0x28;
constexpr UINT32 kPciBridgePrefetchableLimitUpper = 0x2C;
constexpr UINT32 kPciBridgeIoBaseLimitUpper = 0x30;
constexpr UINT32 kPciBridgeExpansionRom = 0x38;
constexpr UINT32 kPciBridgeControl = 0x3E;

// Capability list: the first capability's offset (dword aligned, 0x40 or above); each capability
// starts with its ID and the offset of the next.
constexpr UINT32 kPciCapabilityPointer = 0x34;
constexpr UINT8 kPciCapabilityPointerMask = 0xFC;
constexpr UINT32 kPciFirstCapabilityOffset = 0x40;
constexpr UINT32 kPciCapabilityIdOffset = 0x00;
constexpr UINT32 kPciCapabilityNextOffset = 0x01;

// Interrupt line and pin.
constexpr UINT32 kPciInterruptLine = 0x3C;
constexpr UINT32 kPciInterruptPin = 0x3D;

// ---- Fields the graphics work reads ----

// Decode and bus-master enables a video ROM's initialisation needs.
constexpr UINT16 kPciCommandDecodeAndMaster =
    kPciCommandIoSpace | kPciCommandMemorySpace | kPciCommandBusMaster;

// Base class: the last byte of the class code.
constexpr UINT32 kPciBaseClass = 0x0B;
constexpr UINT8 kPciClassDisplay = 0x03;

// The header as a function's PCI I/O protocol reads it in one go (16 dwords).
constexpr UINT32 kPciHeaderDwords = 16;
constexpr UINT32 kPciHeaderSize = kPciHeaderDwords * 4;

// The bus directly below a bridge (byte 1 of the bus numbers); 0xFF when none is assigned or
// the bridge does not answer.
constexpr UINT32 kPciBridgeSecondaryBus = kPciBridgeBusNumbers + 1;
constexpr UINT8 kPciBusNumberInvalid = 0xFF;

// Capability-list pointers: 0 ends the list, 0xFF is what a function that does not answer
// reads. The entries fit between the 64-byte header and the end of the 256-byte space, at least
// 4 bytes each, so a longer walk has met a loop.
constexpr UINT8 kPciCapabilityPointerNone = 0x00;
constexpr UINT8 kPciCapabilityPointerAbsent = 0xFF;
constexpr UINT8 kPciCapabilityIdPciExpress = 0x10;
constexpr UINT32 kPciCapabilityMaxEntries = (256 - kPciHeaderSize) / 4;
