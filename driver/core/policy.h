// The driver's inputs from other firmware: the SaPolicy configuration-block table and the HOBs the
// PEI phase left. Offsets of block and HOB fields count from the start of the block or HOB, their
// headers included.
#pragma once

#include <stddef.h>

#include "driver/core/hob_list.h"
#include "driver/platform/hob.h"
#include "driver/platform/uefi_base.h"

// ---- SaPolicy: a table of configuration blocks ----

inline constexpr EFI_GUID kSaPolicyProtocolGuid = {
    0xC6AA1F27, 0x5597, 0x4802, {0x9F, 0x63, 0xD6, 0x28, 0x36, 0x59, 0x86, 0x35}};

constexpr UINT32 kConfigBlockTableSizeOffset = 0x02;   // u16 TableSize
constexpr UINT32 kConfigBlockTableCountOffset = 0x1E;  // u16 NumberOfBlocks
constexpr UINT32 kConfigBlockTableFirstBlock = 0x24;
constexpr UINT32 kConfigBlockSizeOffset = 0x02;  // u16 BlockSize
constexpr UINT32 kConfigBlockGuidOffset = 0x08;  // 16-byte BlockGuid
constexpr UINT32 kConfigBlockHeaderSize = 0x1C;

inline constexpr EFI_GUID kGraphicsConfigGuid = {
    0x34D93161, 0xF78E, 0x4915, {0xAD, 0xC4, 0xDB, 0x67, 0x16, 0x42, 0x39, 0x24}};
inline constexpr EFI_GUID kPcieConfigGuid = {
    0x1ED2D6F1, 0xA9D2, 0x476E, {0x8E, 0x74, 0xAD, 0xD9, 0x5B, 0x05, 0x10, 0x82}};
inline constexpr EFI_GUID kSaMiscConfigGuid = {
    0x7CE5F5EF, 0x4EF1, 0x4F9F, {0x8E, 0x29, 0x5F, 0xF4, 0x5F, 0x2F, 0xD8, 0xAF}};
inline constexpr EFI_GUID kSwitchableGraphicsConfigGuid = {
    0x8DF0F30A, 0x8156, 0x4897, {0xA2, 0x18, 0x1F, 0xD3, 0x91, 0xBC, 0x46, 0x26}};

// Each block's layout, from the start of the block (its header included). Only the fields the
// driver reads are named; the readers below return a block only when it holds the fields the
// caller asks for (FieldsEnd), so a short block counts as missing.

// GraphicsConfig: the IGD OpRegion's inputs and the fields the NVS area takes.
constexpr UINTN kGraphicsConfigGopVersionBytes = 32;  // 16 UTF-16 code units
constexpr UINTN kGraphicsConfigBacklightLevels = 20;
struct GRAPHICS_CONFIG {
  UINT8 Header[kConfigBlockHeaderSize];                      // 0x00
  UINT32 VbtSize;                                            // 0x1C 0 = no limit
  UINT64 VbtAddress;                                         // 0x20 pointer, or 0
  UINT8 PlatformConfig;                                      // 0x28
  UINT8 BacklightControlMode;                                // 0x29
  UINT8 Reserved2A;                                          // 0x2A
  UINT8 PanelType;                                           // 0x2B
  UINT32 PlatformEvents;                                     // 0x2C
  UINT8 GopVersion[kGraphicsConfigGopVersionBytes];          // 0x30 UTF-16, terminated
  UINT8 AlsEnable;                                           // 0x50
  UINT8 DisplayPipeCount;                                    // 0x51
  UINT8 Reserved52;                                          // 0x52
  UINT8 PanelScaling;                                        // 0x53
  UINT8 PowerConservation;                                   // 0x54
  UINT8 Reserved55[3];                                       // 0x55
  UINT16 BacklightLevelMap[kGraphicsConfigBacklightLevels];  // 0x58
} __attribute__((packed));
static_assert(sizeof(GRAPHICS_CONFIG) == 0x80, "GraphicsConfig layout");
static_assert(offsetof(GRAPHICS_CONFIG, VbtSize) == 0x1C, "layout");
static_assert(offsetof(GRAPHICS_CONFIG, VbtAddress) == 0x20, "layout");
static_assert(offsetof(GRAPHICS_CONFIG, PlatformConfig) == 0x28, "layout");
static_assert(offsetof(GRAPHICS_CONFIG, BacklightControlMode) == 0x29, "layout");
static_assert(offsetof(GRAPHICS_CONFIG, PanelType) == 0x2B, "layout");
static_assert(offsetof(GRAPHICS_CONFIG, PlatformEvents) == 0x2C, "layout");
static_assert(offsetof(GRAPHICS_CONFIG, GopVersion) == 0x30, "layout");
static_assert(offsetof(GRAPHICS_CONFIG, AlsEnable) == 0x50, "layout");
static_assert(offsetof(GRAPHICS_CONFIG, DisplayPipeCount) == 0x51, "layout");
static_assert(offsetof(GRAPHICS_CONFIG, PanelScaling) == 0x53, "layout");
static_assert(offsetof(GRAPHICS_CONFIG, PowerConservation) == 0x54, "layout");
static_assert(offsetof(GRAPHICS_CONFIG, BacklightLevelMap) == 0x58, "layout");
// What each reader needs: the NVS fields end with PowerConservation, the VBT fields with
// GopVersion, the OpRegion fields with the backlight map.
constexpr UINT32 kGraphicsConfigNvsFieldsEnd = offsetof(GRAPHICS_CONFIG, PowerConservation) + 1;
constexpr UINT32 kGraphicsConfigVbtFieldsEnd = offsetof(GRAPHICS_CONFIG, AlsEnable);
constexpr UINT32 kGraphicsConfigOpRegionFieldsEnd = sizeof(GRAPHICS_CONFIG);

// PcieConfig: the PEG link policy, one entry per PEG root port 0/1/0..2.
constexpr UINTN kPcieConfigRootPorts = 3;
// PegPowerMgmt record, 8 bytes, copied whole.
struct PEG_POWER_MGMT {
  UINT16 SnoopLatency;     // LTR format
  UINT16 NonSnoopLatency;  // LTR format
  UINT8 ObffEnable;        // 1 = enabled
  UINT8 LtrEnable;         // 1 = enabled
  UINT8 Reserved[2];
} __attribute__((packed));
static_assert(sizeof(PEG_POWER_MGMT) == 8, "PegPowerMgmt record is 8 bytes");
static_assert(offsetof(PEG_POWER_MGMT, ObffEnable) == 4, "layout");
static_assert(offsetof(PEG_POWER_MGMT, LtrEnable) == 5, "layout");
struct PCIE_CONFIG {
  UINT8 Header[kConfigBlockHeaderSize];               // 0x00
  UINT8 AspmMode[kPcieConfigRootPorts];               // 0x1C
  UINT8 Reserved1F;                                   // 0x1F
  UINT8 AspmL0s[kPcieConfigRootPorts];                // 0x20 bit 0: root port; bit 1: below it
  UINT8 Reserved23[5];                                // 0x23
  UINT64 AspmOverrideTable;                           // 0x28 pointer, or 0
  UINT64 LtrOverrideTable;                            // 0x30 pointer, or 0
  PEG_POWER_MGMT PegPowerMgmt[kPcieConfigRootPorts];  // 0x38
} __attribute__((packed));
static_assert(sizeof(PCIE_CONFIG) == 0x50, "PcieConfig layout");
static_assert(offsetof(PCIE_CONFIG, AspmMode) == 0x1C, "layout");
static_assert(offsetof(PCIE_CONFIG, AspmL0s) == 0x20, "layout");
static_assert(offsetof(PCIE_CONFIG, AspmOverrideTable) == 0x28, "layout");
static_assert(offsetof(PCIE_CONFIG, LtrOverrideTable) == 0x30, "layout");
static_assert(offsetof(PCIE_CONFIG, PegPowerMgmt) == 0x38, "layout");
// The link policy takes the whole block. The NVS area takes ObffEnable and LtrEnable of each
// record: its last byte read is LtrEnable of record 2, so a block ending there still has all six.
constexpr UINT32 kPcieConfigLinkPolicyFieldsEnd = sizeof(PCIE_CONFIG);
constexpr UINT32 kPcieConfigNvsFieldsEnd = offsetof(PCIE_CONFIG, PegPowerMgmt) +
                                           2 * sizeof(PEG_POWER_MGMT) +
                                           offsetof(PEG_POWER_MGMT, LtrEnable) + 1;

// SaMiscConfig: the DMAR's platform ranges (u64 pointers to {base, limit} pairs of u64) and the
// bits ORed into the discrete OpRegion's PlatformConfig.
struct SA_MISC_CONFIG {
  UINT8 Header[kConfigBlockHeaderSize];  // 0x00
  UINT64 Rmrr1RangePointer;              // 0x1C
  UINT8 Reserved24[4];                   // 0x24
  UINT64 Rmrr3RangePointer;              // 0x28
  UINT32 DiscretePlatformConfig;         // 0x30
} __attribute__((packed));
static_assert(sizeof(SA_MISC_CONFIG) == 0x34, "SaMiscConfig layout");
static_assert(offsetof(SA_MISC_CONFIG, Rmrr1RangePointer) == 0x1C, "layout");
static_assert(offsetof(SA_MISC_CONFIG, Rmrr3RangePointer) == 0x28, "layout");
static_assert(offsetof(SA_MISC_CONFIG, DiscretePlatformConfig) == 0x30, "layout");
constexpr UINT32 kSaMiscConfigRangePointersEnd = offsetof(SA_MISC_CONFIG, DiscretePlatformConfig);
constexpr UINT32 kSaMiscConfigDiscreteFieldsEnd = sizeof(SA_MISC_CONFIG);

// SwitchableGraphicsConfig: whether to look for, and run, the discrete device's video ROM.
struct SWITCHABLE_GRAPHICS_CONFIG {
  UINT8 Header[kConfigBlockHeaderSize];  // 0x00
  UINT8 VbiosFlags;                      // 0x1C
} __attribute__((packed));
static_assert(sizeof(SWITCHABLE_GRAPHICS_CONFIG) == 0x1D, "SwitchableGraphicsConfig layout");
static_assert(offsetof(SWITCHABLE_GRAPHICS_CONFIG, VbiosFlags) == 0x1C, "layout");
constexpr UINT8 kSgVbiosSearch = 1u << 0;
constexpr UINT8 kSgVbiosExecute = 1u << 1;

// Returns EFI_SUCCESS with *Block at the start of the first block with Guid, or EFI_NOT_FOUND
// with *Block unchanged. A block whose header does not lie wholly within TableSize ends the
// search, and so (with a warning in the debug log) does a block whose BlockSize is smaller than
// its header: the next header would overlap it.
EFI_STATUS GetConfigBlock(const VOID* Table, const EFI_GUID* Guid, VOID** Block);

// The block with Guid in the located SaPolicy table when it holds at least MinSize bytes (within
// both its BlockSize and the table); NULL otherwise. A block too short for the fields the
// driver reads counts as missing.
const UINT8* FindSaConfigBlock(const EFI_GUID* Guid, UINT32 MinSize);

// The one reader of each block: the block in the located SaPolicy table when it holds FieldsEnd
// bytes, NULL otherwise.
const GRAPHICS_CONFIG* FindGraphicsConfig(UINT32 FieldsEnd);
const PCIE_CONFIG* FindPcieConfig(UINT32 FieldsEnd);
const SA_MISC_CONFIG* FindSaMiscConfig(UINT32 FieldsEnd);
const SWITCHABLE_GRAPHICS_CONFIG* FindSwitchableGraphicsConfig(UINT32 FieldsEnd);

// ---- HOBs ----

inline constexpr EFI_GUID kSaDataHobGuid = {
    0x762FA2E6, 0xEA3B, 0x41C8, {0x8C, 0x52, 0x63, 0x76, 0x6D, 0x70, 0x39, 0xE0}};
inline constexpr EFI_GUID kIoApicHpetHobGuid = {
    0x99FD5E18, 0xE262, 0x4E6A, {0x82, 0x66, 0x77, 0xD0, 0x36, 0x5F, 0xD6, 0x3E}};
inline constexpr EFI_GUID kLegacyBootHobGuid = {
    0xB3903068, 0x7482, 0x4424, {0xBA, 0x4B, 0x40, 0x5F, 0x8F, 0xD7, 0x65, 0x4E}};
inline constexpr EFI_GUID kTimerCalibrationHobGuid = {
    0x3FCA54F6, 0xE1A2, 0x4B20, {0xBE, 0x76, 0x92, 0x6B, 0x4B, 0x48, 0xBF, 0xAA}};

// SaDataHob fields.
constexpr UINT32 kSaDataHobDeferPcieInit = 0x28;
constexpr UINT32 kSaDataHobSgMode = 0x29;  // u32
constexpr UINT32 kSaDataHobSgRootPortNumber = 0x2D;
constexpr UINT32 kSaDataHobSgPortInfo = 0x2E;  // three 18-byte records
constexpr UINT32 kSaDataHobSgPortInfoSize = 0x12;
constexpr UINT32 kSaDataHobSgGpioSupport = 0x64;  // u16
constexpr UINT32 kSaDataHobSgSubsystemId = 0x66;  // u16
constexpr UINT32 kSaDataHobIgdAcpiFlags = 0x69;
constexpr UINT32 kSaDataHobDmaRemapDisable = 0x6A;
constexpr UINT32 kSaDataHobX2ApicOptOut = 0x77;
constexpr UINT32 kSaDataHobDmaControlOptIn = 0x78;
constexpr UINT32 kSaDataHobInterruptRemapSupport = 0x7A;
constexpr UINT32 kSaDataHobPegAcpiFlags = 0x7D;     // three bytes
constexpr UINT32 kSaDataHobMaxPayloadLimit = 0x80;  // three bytes
constexpr UINT32 kSaDataHobSize = 0x83;

// LegacyBootHob: bit 0 of the byte at 0x34 allows the legacy-BIOS video paths.
constexpr UINT32 kLegacyBootHobLegacyBootEnable = 0x34;
constexpr UINT8 kLegacyBootEnableBit = 1u << 0;
constexpr UINT32 kLegacyBootHobSize = 0x35;

// IoApicHpetHob: u32 at 0x28 packing the I/O APIC (bits 31:16) and HPET (15:0) locations.
constexpr UINT32 kIoApicHpetHobLocations = 0x28;
constexpr UINT32 kIoApicHpetHobSize = 0x2C;

// The SaDataHob when it exists and is long enough for its fields (a shorter one counts as
// missing); NULL otherwise.
const UINT8* FindSaDataHobIn(const VOID* HobList);
const UINT8* FindSaDataHob(VOID);
