// Standard PCI configuration registers and their fields (PCI Local Bus and PCI-to-PCI bridge
// specifications): the type 0/1 header fields the driver reads or programs, and the capability
// list.
#pragma once

#include "driver/platform/uefi_base.h"

// Command register and its enable bits.
constexpr UINT32 kPciCommandOffset = 0x04;
constexpr UINT16 kPciCommandIoSpace = 1u << 0;
constexpr UINT16 kPciCommandMemorySpace = 1u << 1;
constexpr UINT16 kPciCommandBusMaster = 1u << 2;
constexpr UINT16 kPciCommandDecodeAndMaster =
    kPciCommandIoSpace | kPciCommandMemorySpace | kPciCommandBusMaster;

// Class code: programming interface, sub-class, base class.
constexpr UINT32 kPciClassCodeOffset = 0x09;
constexpr UINT32 kPciBaseClassOffset = 0x0B;
constexpr UINT8 kPciClassDisplay = 0x03;

// The bytes of the header that a function's PCI I/O protocol reads in one go (16 dwords).
constexpr UINT32 kPciHeaderDwords = 16;
constexpr UINT32 kPciHeaderSize = kPciHeaderDwords * 4;

// Type 1 (bridge) header: the bus directly below the bridge.
constexpr UINT32 kPciBridgeSecondaryBusOffset = 0x19;
constexpr UINT8 kPciBusNumberInvalid = 0xFF;

// Capability list: the first pointer at 0x34; each entry holds its ID at +0 and the next
// pointer at +1. Pointers are dword aligned (the low two bits are reserved).
constexpr UINT32 kPciCapabilityPointerOffset = 0x34;
constexpr UINT8 kPciCapabilityPointerMask = 0xFC;
constexpr UINT8 kPciCapabilityPointerNone = 0x00;
constexpr UINT8 kPciCapabilityPointerAbsent = 0xFF;  // a function that does not answer
constexpr UINT32 kPciCapabilityNextOffset = 1;
constexpr UINT8 kPciCapabilityIdPciExpress = 0x10;
// The capability entries fit between the 64-byte header and the end of the 256-byte space, at
// least 4 bytes each: a longer walk has met a loop.
constexpr UINT32 kPciCapabilityMaxEntries = (256 - kPciHeaderSize) / 4;

// A dword read from a function that does not exist.
constexpr UINT32 kPciConfigAbsent32 = 0xFFFFFFFF;
