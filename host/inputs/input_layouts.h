// The byte layouts of the firmware inputs the simulated platform hands the driver: the PI HOB
// list with its GUID HOBs, and the SaPolicy configuration-block table with its blocks. Offsets
// count from the start of the HOB or block, header included.
//
// These are written out here from the documented formats, on their own: the platform never lays
// out an input with the driver's constants. A wrong offset on either side then shows up as a
// wrong value in a test, instead of moving the writer and the reader together.
#pragma once

#include <stdint.h>

#include "driver/platform/uefi_base.h"

namespace sim::layout {

// ---- PI HOB list ----

// Each HOB starts with a u16 type and a u16 length (header included); a GUID-extension HOB holds
// its GUID in bytes 8 to 23 and its data from byte 24. Type 0xFFFF ends the list.
struct Hob {
  static constexpr uint16_t kTypeHandoff = 0x0001;
  static constexpr uint16_t kTypeGuidExtension = 0x0004;
  static constexpr uint16_t kTypeEndOfList = 0xFFFF;
  static constexpr uint32_t kType = 0x00;
  static constexpr uint32_t kLength = 0x02;
  static constexpr uint32_t kGuid = 0x08;
  static constexpr uint32_t kGuidHobHeaderSize = 0x18;
  static constexpr uint32_t kHandoffSize = 56;
  // The hand-off HOB's u64 address of the end HOB (EfiEndOfHobList).
  static constexpr uint32_t kHandoffEndOfHobList = 0x30;
  static constexpr uint32_t kEndOfListSize = 8;
};

// The configuration-table entry that points at the HOB list.
constexpr EFI_GUID kHobListGuid = {
    0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// The System Agent's PEI results.
struct SaDataHob {
  static constexpr EFI_GUID kGuid = {
      0x762FA2E6, 0xEA3B, 0x41C8, {0x8C, 0x52, 0x63, 0x76, 0x6D, 0x70, 0x39, 0xE0}};
  static constexpr uint32_t kDeferPcieInit = 0x28;     // u8: 1 = hand over link configuration
  static constexpr uint32_t kSgMode = 0x29;            // u32
  static constexpr uint32_t kSgRootPortNumber = 0x2D;  // u8
  static constexpr uint32_t kSgPortInfo = 0x2E;        // records 0, 1, 2 at 0x2E, 0x40, 0x52
  static constexpr uint32_t kSgPortInfoSize = 18;
  static constexpr uint32_t kSgGpioSupport = 0x64;          // u16
  static constexpr uint32_t kSgSubsystemId = 0x66;          // u16
  static constexpr uint32_t kIgdAcpiFlags = 0x69;           // u8, passed on to the ACPI code
  static constexpr uint32_t kDmaRemapDisable = 0x6A;        // u8
  static constexpr uint32_t kX2ApicOptOut = 0x77;           // u8
  static constexpr uint32_t kDmaControlOptIn = 0x78;        // u8
  static constexpr uint32_t kInterruptRemapSupport = 0x7A;  // u8
  static constexpr uint32_t kPegAcpiFlags = 0x7D;           // u8 x 3, passed on to the ACPI code
  static constexpr uint32_t kMaxPayloadLimit = 0x80;        // u8 x 3, one per PEG root port
  static constexpr uint32_t kSize = kMaxPayloadLimit + 3;   // the last field's end
};

// The PCI locations of the I/O APIC and the HPET, packed in one u32 as bus (8 bits), device
// (5 bits) and function (3 bits) each.
struct IoApicHpetHob {
  static constexpr EFI_GUID kGuid = {
      0x99FD5E18, 0xE262, 0x4E6A, {0x82, 0x66, 0x77, 0xD0, 0x36, 0x5F, 0xD6, 0x3E}};
  static constexpr uint32_t kLocations = 0x28;  // u32
  static constexpr uint32_t kSize = 0x2C;
  static constexpr uint32_t kIoApicFunctionShift = 29;
  static constexpr uint32_t kIoApicDeviceShift = 24;
  static constexpr uint32_t kIoApicBusShift = 16;
  static constexpr uint32_t kHpetFunctionShift = 13;
  static constexpr uint32_t kHpetDeviceShift = 8;
  static constexpr uint32_t kHpetBusShift = 0;
  static constexpr uint32_t kFunctionMask = 0x7;
  static constexpr uint32_t kDeviceMask = 0x1F;
  static constexpr uint32_t kBusMask = 0xFF;
};

struct LegacyBootHob {
  static constexpr EFI_GUID kGuid = {
      0xB3903068, 0x7482, 0x4424, {0xBA, 0x4B, 0x40, 0x5F, 0x8F, 0xD7, 0x65, 0x4E}};
  static constexpr uint32_t kLegacyBootEnable = 0x34;  // bit 0 of this byte
  static constexpr uint8_t kLegacyBootEnableBit = 0x01;
  static constexpr uint32_t kSize = 0x35;
};

// Its presence tells the platform's timer library that calibration was done in PEI.
struct TimerCalibrationHob {
  static constexpr EFI_GUID kGuid = {
      0x3FCA54F6, 0xE1A2, 0x4B20, {0xBE, 0x76, 0x92, 0x6B, 0x4B, 0x48, 0xBF, 0xAA}};
};

// ---- SaPolicy: a table of configuration blocks ----

// The protocol's interface is the table header; the blocks follow it back to back.
struct ConfigBlockTable {
  static constexpr EFI_GUID kProtocolGuid = {
      0xC6AA1F27, 0x5597, 0x4802, {0x9F, 0x63, 0xD6, 0x28, 0x36, 0x59, 0x86, 0x35}};
  static constexpr uint32_t kTableSize = 0x02;       // u16, header included
  static constexpr uint32_t kNumberOfBlocks = 0x1E;  // u16
  static constexpr uint32_t kFirstBlock = 0x24;
};

// Each block starts with a 28-byte header whose first 24 bytes have the GUID-HOB layout.
struct ConfigBlockHeader {
  static constexpr uint32_t kBlockSize = 0x02;  // u16, header included
  static constexpr uint32_t kBlockGuid = 0x08;
  static constexpr uint32_t kSize = 0x1C;
};

struct GraphicsConfig {
  static constexpr EFI_GUID kGuid = {
      0x34D93161, 0xF78E, 0x4915, {0xAD, 0xC4, 0xDB, 0x67, 0x16, 0x42, 0x39, 0x24}};
  static constexpr uint32_t kVbtSize = 0x1C;               // u32
  static constexpr uint32_t kVbtAddress = 0x20;            // u64 pointer
  static constexpr uint32_t kPlatformConfig = 0x28;        // u8
  static constexpr uint32_t kBacklightControlMode = 0x29;  // u8
  static constexpr uint32_t kPanelType = 0x2B;             // u8
  static constexpr uint32_t kPlatformEvents = 0x2C;        // u32
  static constexpr uint32_t kGopVersion = 0x30;            // 32 bytes, UTF-16
  static constexpr uint32_t kAlsEnable = 0x50;             // u8
  static constexpr uint32_t kDisplayPipeCount = 0x51;      // u8
  static constexpr uint32_t kPanelScaling = 0x53;          // u8
  static constexpr uint32_t kPowerConservation = 0x54;     // u8
  static constexpr uint32_t kBacklightLevelMap = 0x58;     // 20 x u16
  static constexpr uint32_t kBacklightLevelCount = 20;
  static constexpr uint32_t kSize = kBacklightLevelMap + 2 * kBacklightLevelCount;
};

struct PcieConfig {
  static constexpr EFI_GUID kGuid = {
      0x1ED2D6F1, 0xA9D2, 0x476E, {0x8E, 0x74, 0xAD, 0xD9, 0x5B, 0x05, 0x10, 0x82}};
  static constexpr uint32_t kAspmMode = 0x1C;           // u8 x 3, one per PEG root port
  static constexpr uint32_t kAspmL0s = 0x20;            // u8 x 3
  static constexpr uint32_t kAspmOverrideTable = 0x28;  // u64 pointer
  static constexpr uint32_t kLtrOverrideTable = 0x30;   // u64 pointer
  static constexpr uint32_t kPegPowerMgmt = 0x38;       // three 8-byte records, 0/1/0 to 0/1/2
  static constexpr uint32_t kPegPowerMgmtSize = 8;
  static constexpr uint32_t kSnoopLatency = 0;     // u16 in each record
  static constexpr uint32_t kNonSnoopLatency = 2;  // u16
  static constexpr uint32_t kObffEnable = 4;       // u8
  static constexpr uint32_t kLtrEnable = 5;        // u8
  static constexpr uint32_t kSize = kPegPowerMgmt + 3 * kPegPowerMgmtSize;
};

struct SaMiscConfig {
  static constexpr EFI_GUID kGuid = {
      0x7CE5F5EF, 0x4EF1, 0x4F9F, {0x8E, 0x29, 0x5F, 0xF4, 0x5F, 0x2F, 0xD8, 0xAF}};
  static constexpr uint32_t kRmrr1Range = 0x1C;              // u64 pointer to {base, limit}
  static constexpr uint32_t kRmrr3Range = 0x28;              // u64 pointer to {base, limit}
  static constexpr uint32_t kDiscretePlatformConfig = 0x30;  // u32
  static constexpr uint32_t kSize = 0x34;
  // The range a pointer names: two u64 values.
  static constexpr uint32_t kRangeBase = 0;
  static constexpr uint32_t kRangeLimit = 8;
  static constexpr uint32_t kRangeSize = 16;
};

struct SwitchableGraphicsConfig {
  static constexpr EFI_GUID kGuid = {
      0x8DF0F30A, 0x8156, 0x4897, {0xA2, 0x18, 0x1F, 0xD3, 0x91, 0xBC, 0x46, 0x26}};
  static constexpr uint32_t kVbiosOptions = 0x1C;  // u8: bit 0 search, bit 1 execute
  static constexpr uint8_t kVbiosSearch = 0x01;
  static constexpr uint8_t kVbiosExecute = 0x02;
  static constexpr uint32_t kSize = 0x1D;
};

}  // namespace sim::layout
