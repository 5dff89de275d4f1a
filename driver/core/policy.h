// The driver's inputs from other firmware: the SaPolicy configuration-block table and the HOBs the
// PEI phase left. Offsets of block and HOB fields count from the start of the block or HOB, their
// headers included.
#pragma once

#include "driver/core/hob_list.h"
#include "driver/platform/hob.h"
#include "driver/platform/uefi_base.h"

// ---- SaPolicy: a table of configuration blocks ----

constexpr EFI_GUID kSaPolicyProtocolGuid = {
    0xC6AA1F27, 0x5597, 0x4802, {0x9F, 0x63, 0xD6, 0x28, 0x36, 0x59, 0x86, 0x35}};

constexpr UINT32 kConfigBlockTableSizeOffset = 0x02;   // u16 TableSize
constexpr UINT32 kConfigBlockTableCountOffset = 0x1E;  // u16 NumberOfBlocks
constexpr UINT32 kConfigBlockTableFirstBlock = 0x24;
constexpr UINT32 kConfigBlockSizeOffset = 0x02;  // u16 BlockSize
constexpr UINT32 kConfigBlockGuidOffset = 0x08;  // 16-byte BlockGuid
constexpr UINT32 kConfigBlockHeaderSize = 0x1C;

constexpr EFI_GUID kGraphicsConfigGuid = {
    0x34D93161, 0xF78E, 0x4915, {0xAD, 0xC4, 0xDB, 0x67, 0x16, 0x42, 0x39, 0x24}};
constexpr EFI_GUID kPcieConfigGuid = {
    0x1ED2D6F1, 0xA9D2, 0x476E, {0x8E, 0x74, 0xAD, 0xD9, 0x5B, 0x05, 0x10, 0x82}};
constexpr EFI_GUID kSaMiscConfigGuid = {
    0x7CE5F5EF, 0x4EF1, 0x4F9F, {0x8E, 0x29, 0x5F, 0xF4, 0x5F, 0x2F, 0xD8, 0xAF}};
constexpr EFI_GUID kSwitchableGraphicsConfigGuid = {
    0x8DF0F30A, 0x8156, 0x4897, {0xA2, 0x18, 0x1F, 0xD3, 0x91, 0xBC, 0x46, 0x26}};

// GraphicsConfig fields the NVS area takes.
constexpr UINT32 kGraphicsConfigBacklightControlMode = 0x29;
constexpr UINT32 kGraphicsConfigPanelType = 0x2B;
constexpr UINT32 kGraphicsConfigAlsEnable = 0x50;
constexpr UINT32 kGraphicsConfigDisplayPipeCount = 0x51;
constexpr UINT32 kGraphicsConfigPanelScaling = 0x53;
constexpr UINT32 kGraphicsConfigPowerConservation = 0x54;
constexpr UINT32 kGraphicsConfigNvsFieldsEnd = 0x55;

// PcieConfig: three 8-byte PegPowerMgmt records at 0x38 + 8 i (PEG root port 0/1/i).
constexpr UINT32 kPcieConfigPegPowerMgmt = 0x38;
constexpr UINT32 kPegPowerMgmtSize = 8;
constexpr UINT32 kPegPowerMgmtObffEnable = 4;
constexpr UINT32 kPegPowerMgmtLtrEnable = 5;
constexpr UINT32 kPcieConfigPowerMgmtEnd = kPcieConfigPegPowerMgmt + 3 * kPegPowerMgmtSize;
// The NVS area takes ObffEnable and LtrEnable of each record: its last byte read is LtrEnable of
// record 2, so a block ending there still has all six.
constexpr UINT32 kPcieConfigNvsFieldsEnd =
    kPcieConfigPegPowerMgmt + 2 * kPegPowerMgmtSize + kPegPowerMgmtLtrEnable + 1;

// Returns EFI_SUCCESS with *Block at the start of the first block with Guid, or EFI_NOT_FOUND
// with *Block unchanged. A block whose header does not lie wholly within TableSize ends the
// search, and so (with a warning in the debug log) does a block whose BlockSize is smaller than
// its header: the next header would overlap it.
EFI_STATUS GetConfigBlock(const VOID* Table, const EFI_GUID* Guid, VOID** Block);

// The block with Guid in the located SaPolicy table when it holds at least MinSize bytes (within
// both its BlockSize and the table); NULL otherwise. A block too short for the fields the
// driver reads counts as missing.
const UINT8* FindSaConfigBlock(const EFI_GUID* Guid, UINT32 MinSize);

// ---- HOBs ----

constexpr EFI_GUID kSaDataHobGuid = {
    0x762FA2E6, 0xEA3B, 0x41C8, {0x8C, 0x52, 0x63, 0x76, 0x6D, 0x70, 0x39, 0xE0}};
constexpr EFI_GUID kIoApicHpetHobGuid = {
    0x99FD5E18, 0xE262, 0x4E6A, {0x82, 0x66, 0x77, 0xD0, 0x36, 0x5F, 0xD6, 0x3E}};
constexpr EFI_GUID kLegacyBootHobGuid = {
    0xB3903068, 0x7482, 0x4424, {0xBA, 0x4B, 0x40, 0x5F, 0x8F, 0xD7, 0x65, 0x4E}};
constexpr EFI_GUID kTimerCalibrationHobGuid = {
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

// IoApicHpetHob: u32 at 0x28 packing the I/O APIC (bits 31:16) and HPET (15:0) locations.
constexpr UINT32 kIoApicHpetHobLocations = 0x28;
constexpr UINT32 kIoApicHpetHobSize = 0x2C;

// The SaDataHob when it exists and is long enough for its fields (a shorter one counts as
// missing); NULL otherwise.
const UINT8* FindSaDataHobIn(const VOID* HobList);
const UINT8* FindSaDataHob(VOID);
