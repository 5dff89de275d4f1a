// Standard PCI and PCI Express configuration registers, written from the public PCI Local Bus and
// PCI Express Base specifications, each followed by its fields: the type 0 and type 1 headers,
// the capability lists, the PCI Express capability and the LTR extended capability. Offsets of
// the PCI Express capability's registers count from the capability's own offset; those of an
// extended capability from its header. The System Agent's own registers are in sa_regs.h.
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
// Master data parity error, signalled/received target abort, received master abort, signalled
// system error, detected parity error: set by hardware, cleared by writing 1. The secondary
// status register of a bridge holds the same bits for its secondary side.
constexpr UINT16 kPciStatusErrorBits = 0xF900;

constexpr UINT32 kPciRevisionId = 0x08;
// Class code: programming interface, sub-class and base class as one 24-bit field.
constexpr UINT32 kPciClassCode = 0x09;
constexpr UINT32 kPciCacheLineSize = 0x0C;
constexpr UINT32 kPciLatencyTimer = 0x0D;

// Header type: bits 6:0 the layout, bit 7 a multi-function device.
constexpr UINT32 kPciHeaderType = 0x0E;
constexpr UINT8 kPciHeaderTypeLayoutMask = 0x7F;
constexpr UINT8 kPciHeaderTypeBridge = 0x01;
constexpr UINT8 kPciHeaderTypeMultiFunction = 0x80;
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
constexpr UINT32 kPciBridgeSubordinateBus = kPciBridgeBusNumbers + 2;
constexpr UINT8 kPciBusNumberInvalid = 0xFF;

// Capability-list pointers: 0 ends the list, 0xFF is what a function that does not answer
// reads. The entries fit between the 64-byte header and the end of the 256-byte space, at least
// 4 bytes each, so a longer walk has met a loop.
constexpr UINT8 kPciCapabilityPointerNone = 0x00;
constexpr UINT8 kPciCapabilityPointerAbsent = 0xFF;
constexpr UINT8 kPciCapabilityIdPciExpress = 0x10;
constexpr UINT8 kPciCapabilityIdPowerManagement = 0x01;
constexpr UINT8 kPciCapabilityIdMsi = 0x05;

// ---- Power Management capability ----
constexpr UINT32 kPciPmCapabilities = 0x02;   // 16 bits, read-only
constexpr UINT32 kPciPmControlStatus = 0x04;  // 16 bits
constexpr UINT16 kPciPmControlPowerState = 0x0003;
constexpr UINT16 kPciPmControlPmeEnable = 0x0100;
constexpr UINT16 kPciPmControlPmeStatus = 0x8000;  // write 1 to clear
constexpr UINT32 kPciCapabilityMaxEntries = (256 - kPciHeaderSize) / 4;

constexpr UINT32 kPciFunctionsPerDevice = 8;
constexpr UINT32 kPciDevicesPerBus = 32;

// ---- PCI Express capability ----

constexpr UINT32 kPciExpFlags = 0x02;  // read as 8 bits: version and device/port type
constexpr UINT8 kPciExpFlagsType = 0xF0;
constexpr UINT8 kPciExpTypeEndpoint = 0x00;
constexpr UINT8 kPciExpTypeLegacyEndpoint = 0x10;
constexpr UINT8 kPciExpTypeRootPort = 0x40;
constexpr UINT8 kPciExpTypeUpstream = 0x50;    // switch upstream port
constexpr UINT8 kPciExpTypeDownstream = 0x60;  // switch downstream port
constexpr UINT8 kPciExpTypePciBridge = 0x70;   // PCI Express-to-PCI bridge

constexpr UINT32 kPciExpDevCap = 0x04;
constexpr UINT32 kPciExpDevCapPayload = 0x00000007;  // Max_Payload_Size Supported
constexpr UINT32 kPciExpDevCapExtTag = 0x00000020;   // 8-bit tags supported
constexpr UINT32 kPciExpDevCapL0sAcceptableShift = 6;
constexpr UINT32 kPciExpDevCapL0sAcceptable = 0x000001C0;
constexpr UINT32 kPciExpDevCapL1AcceptableShift = 9;
constexpr UINT32 kPciExpDevCapL1Acceptable = 0x00000E00;

constexpr UINT32 kPciExpDevCtl = 0x08;  // 16 bits
constexpr UINT16 kPciExpDevCtlPayloadShift = 5;
constexpr UINT16 kPciExpDevCtlPayload = 0x00E0;  // Max_Payload_Size
constexpr UINT16 kPciExpDevCtlExtTag = 0x0100;   // 8-bit tags enabled

constexpr UINT32 kPciExpDevStatus = 0x0A;          // 16 bits
constexpr UINT16 kPciExpDevStatusErrors = 0x000F;  // error detected bits, write 1 to clear

// Max_Payload_Size codes: 0 = 128 bytes ... 5 = 4096 bytes.
constexpr UINT8 kPciExpPayloadCodeMask = 0x7;

constexpr UINT32 kPciExpLinkCap = 0x0C;
constexpr UINT32 kPciExpLinkCapAspmShift = 10;
constexpr UINT32 kPciExpLinkCapAspm = 0x00000C00;  // ASPM Support
constexpr UINT32 kPciExpLinkCapL0sExitShift = 12;
constexpr UINT32 kPciExpLinkCapL0sExit = 0x00007000;
constexpr UINT32 kPciExpLinkCapL1ExitShift = 15;
constexpr UINT32 kPciExpLinkCapL1Exit = 0x00038000;
constexpr UINT32 kPciExpLinkCapAspmOptionality = 0x00400000;  // ASPM Optionality Compliance

// ASPM codes of Link Capabilities' support field and Link Control's control field.
constexpr UINT8 kPciExpAspmNone = 0x0;
constexpr UINT8 kPciExpAspmL0s = 0x1;
constexpr UINT8 kPciExpAspmL1 = 0x2;
constexpr UINT8 kPciExpAspmL0sL1 = 0x3;
// Exit-latency and acceptable-latency fields are three-bit codes.
constexpr UINT32 kPciExpLatencyCodeMask = 0x7;

constexpr UINT32 kPciExpLinkControl = 0x10;  // 16 bits
constexpr UINT16 kPciExpLinkControlAspmL0s = 0x0001;
constexpr UINT16 kPciExpLinkControlAspmL1 = 0x0002;
constexpr UINT16 kPciExpLinkControlAspm = 0x0003;  // ASPM Control
constexpr UINT16 kPciExpLinkControlRetrain = 0x0020;
constexpr UINT16 kPciExpLinkControlCommonClock = 0x0040;
constexpr UINT16 kPciExpLinkControlExtSynch = 0x0080;

constexpr UINT32 kPciExpLinkStatus = 0x12;             // 16 bits
constexpr UINT16 kPciExpLinkStatusTraining = 0x0800;   // Link Training in progress
constexpr UINT16 kPciExpLinkStatusSlotClock = 0x1000;  // the reference clock is the slot's
// Link bandwidth management and autonomous bandwidth status: write 1 to clear.
constexpr UINT16 kPciExpLinkStatusBandwidthChanged = 0xC000;

constexpr UINT32 kPciExpSlotCap = 0x14;
constexpr UINT32 kPciExpSlotControl = 0x18;  // 16 bits
constexpr UINT32 kPciExpSlotStatus = 0x1A;   // 16 bits

constexpr UINT32 kPciExpDevCap2 = 0x24;
constexpr UINT32 kPciExpDevCap2Ltr = 0x00000800;       // LTR mechanism supported
constexpr UINT32 kPciExpDevCap2ObffWake = 0x00080000;  // OBFF through the WAKE# signal

constexpr UINT32 kPciExpDevCtl2 = 0x28;               // 16 bits
constexpr UINT16 kPciExpDevCtl2Ltr = 0x0400;          // LTR mechanism enable
constexpr UINT16 kPciExpDevCtl2Obff = 0x6000;         // OBFF enable field
constexpr UINT16 kPciExpDevCtl2ObffWake = 0x6000;     // WAKE# signalling
constexpr UINT16 kPciExpDevCtl2LtrObffKeep = 0x9BFF;  // every bit but the two fields

// ---- Extended capabilities (configuration offsets 0x100..0xFFF) ----

// Each header: 16-bit ID, then version (bits 19:16) and next offset (bits 31:20).
constexpr UINT32 kPciExtCapStart = 0x100;
constexpr UINT32 kPciExtCapId = 0;
constexpr UINT32 kPciExtCapNextWord = 2;  // 16 bits: version in 3:0, next offset in 15:4
constexpr UINT32 kPciExtCapNextShift = 4;
constexpr UINT32 kPciExtCapPointerMask = 0xFFC;
constexpr UINT16 kPciExtCapIdNone = 0xFFFF;  // read from an absent function
// At most (4096 - 256) / 8 headers fit in extended configuration space.
constexpr UINT32 kPciExtCapMaxEntries = 480;
constexpr UINT16 kPciExtCapIdLtr = 0x0018;

// LTR extended capability: the largest latencies the function may report.
constexpr UINT32 kPciLtrMaxSnoopLatency = 0x04;    // 16 bits
constexpr UINT32 kPciLtrMaxNoSnoopLatency = 0x06;  // 16 bits
constexpr UINT16 kPciLtrLatencyMask = 0x1FFF;      // scale in 12:10, value in 9:0
constexpr UINT16 kPciLtrLatencyKeep = 0xE000;      // reserved bits, preserved

// LTR latency format: value in 9:0, scale in 12:10 (value x 32^scale ns; scales 6 and 7 are
// not defined), requirement bit 15.
constexpr UINT16 kLtrValueMask = 0x03FF;
constexpr UINT16 kLtrScaleShift = 10;
constexpr UINT16 kLtrScaleMask = 0x7;
constexpr UINT16 kLtrScaleMax = 5;
constexpr UINT16 kLtrScaleBitsPerStep = 5;  // each scale step multiplies by 32
constexpr UINT16 kLtrRequirement = 0x8000;
