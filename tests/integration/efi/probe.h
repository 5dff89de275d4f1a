// What the pieces of the real-firmware probe application share: the firmware tables it runs on,
// its console report, small firmware helpers, the values it publishes to the driver, and each
// subsystem's checks. The application itself is described in probe_main.cpp.
#pragma once

#include "host/inputs/input_layouts.h"
#include "host/inputs/little_endian.h"
#include "tests/integration/efi/uefi_app.h"

namespace probe {

namespace layout = sim::layout;

// The tables the application was started with (set by the entry point).
extern EFI_SYSTEM_TABLE* sST;
extern EFI_BOOT_SERVICES* sBS;

// ---------------------------------------------------------------------------------------------
// What the driver produces, as the probe expects it: these are the checks' own values, written
// from the documented interfaces, not taken from the driver.

constexpr EFI_GUID kSaNvsAreaProtocolGuid = {
    0x149A10A5, 0x9D06, 0x4C6B, {0xBE, 0x44, 0x08, 0x92, 0xCE, 0x20, 0x61, 0xAC}};
constexpr EFI_GUID kAddressTranslationProtocolGuid = {
    0x603DF7CA, 0x1BA8, 0x4C12, {0xA9, 0x8A, 0x49, 0x6D, 0xFE, 0x77, 0xEB, 0xDF}};
constexpr EFI_GUID kIgdOpRegionProtocolGuid = {
    0x9E67AECF, 0x4FBB, 0x4C84, {0x99, 0xA5, 0x10, 0x73, 0x40, 0x07, 0x6D, 0xB4}};

constexpr UINTN kSaNvsAreaSize = 500;
constexpr UINTN kIgdOpRegionSize = 8192;
constexpr UINT64 kFourGiB = 0x100000000ULL;

// The PCI Express configuration window the driver programs, and the IGD's (0/2/0) space in it.
constexpr UINT64 kConfigWindowBase = 0xF8000000ULL;
constexpr UINT64 kIgdConfigSpace = kConfigWindowBase + (2U << 15);

// Byte offsets of the SaNvsArea fields the probe reads.
struct Nvs {
  static constexpr UINTN kIgdOpRegionAddress = 0x000;     // u32
  static constexpr UINTN kGfxPowerConservation = 0x004;   // u8
  static constexpr UINTN kPanelType = 0x006;              // u8
  static constexpr UINTN kAlsEnable = 0x007;              // u8
  static constexpr UINTN kDisplayPipeCount = 0x008;       // u8
  static constexpr UINTN kPanelScaling = 0x00B;           // u8
  static constexpr UINTN kBrightnessPercentage = 0x080;   // u8
  static constexpr UINTN kBacklightControlMode = 0x081;   // u8
  static constexpr UINTN kIgdAcpiFlags = 0x086;           // u8
  static constexpr UINTN kPciExpressBaseAddress = 0x0B6;  // u32
  static constexpr UINTN kPegPowerMgmt = 0x0C8;           // 3 x {u8 LtrEnable, u8 ObffEnable}
  static constexpr UINTN kPegPowerMgmtSize = 2;
  static constexpr UINTN kLtrEnable = 0;
  static constexpr UINTN kObffEnable = 1;
  static constexpr UINTN kLtrMaxSnoopLatency = 0x0D0;       // u16
  static constexpr UINTN kLtrMaxNoSnoopLatency = 0x0D2;     // u16
  static constexpr UINTN kPegAcpiFlags = 0x0D4;             // u8 x 3
  static constexpr UINTN kProcessorSignature = 0x0EA;       // u32
  static constexpr UINTN kDmaRemapDisable = 0x107;          // u8
  static constexpr UINTN kDiscreteOpRegionAddress = 0x130;  // u32
};

// The PI boot-script opcodes the driver records.
constexpr UINTN kOpIoWrite = 0x00;
constexpr UINTN kOpMemWrite = 0x02;
constexpr UINTN kOpMemReadWrite = 0x03;
constexpr UINTN kOpMemPoll = 0x0E;

// ---------------------------------------------------------------------------------------------
// Console report (probe_report.cpp): one line per check, counted.

void Print(const char* Text);

// A fixed-capacity text line.
struct Line {
  char Text[240];
  UINTN Length = 0;

  Line& Add(const char* S);
  Line& Hex(UINT64 V);
  Line& Dec(UINT64 V);
};

void Check(const char* Name, bool Ok, const Line& Detail);
void Check(const char* Name, bool Ok);
void Skip(const char* Name, const char* Why);
Line StatusDetail(const char* Label, EFI_STATUS Status);
// The closing "N passed, N failed" line.
void PrintSummary();

// ---------------------------------------------------------------------------------------------
// Firmware helpers (probe_firmware.cpp).

bool SameGuid(const EFI_GUID& A, const EFI_GUID& B);
inline UINT8 Byte(const VOID* Base, UINTN Offset) {
  return static_cast<const UINT8*>(Base)[Offset];
}
VOID* AllocateZero(EFI_MEMORY_TYPE Type, UINTN Size);
const VOID* FindConfigTable(const EFI_GUID& Guid);
VOID* Locate(const EFI_GUID& Guid, EFI_STATUS* Status);
// The SaNvsArea the driver's protocol names, or null (Status says why when it is not installed).
UINT8* LocateSaNvsArea(EFI_STATUS* Status);
// The memory-map type of the descriptor that holds [Address, Address + Size), or -1.
INT64 MemoryTypeOf(UINT64 Address, UINT64 Size);
// PCI configuration read through ports 0xCF8/0xCFC: the probe's own view of QEMU's host bridge.
UINT32 PciCf8Read32(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register);
UINT32 CpuidEax(UINT32 Leaf);

// Files on the boot volume (probe_firmware.cpp).
struct FileData {
  UINT8* Data = nullptr;
  UINTN Size = 0;
};
bool OpenBootVolume(EFI_HANDLE ImageHandle);
// Reads a whole file of at most Capacity bytes (1 MiB unless asked) from the boot volume's root
// directory.
EFI_STATUS ReadBootFile(const char* Name, FileData* Out, UINTN Capacity = 1024 * 1024);

// ---------------------------------------------------------------------------------------------
// Platform inputs (probe_inputs.cpp): the values published in SaPolicy and the SaDataHob, and
// where the SaNvsArea is expected to carry them.

struct GraphicsValue {
  UINT32 BlockOffset;
  UINT8 Value;
  UINT32 NvsOffset;
};
inline constexpr GraphicsValue kGraphicsValues[] = {
    {layout::GraphicsConfig::kBacklightControlMode, 0xA1, Nvs::kBacklightControlMode},
    {layout::GraphicsConfig::kPanelType, 0xA2, Nvs::kPanelType},
    {layout::GraphicsConfig::kAlsEnable, 0xA3, Nvs::kAlsEnable},
    {layout::GraphicsConfig::kDisplayPipeCount, 0xA4, Nvs::kDisplayPipeCount},
    {layout::GraphicsConfig::kPanelScaling, 0xA5, Nvs::kPanelScaling},
    {layout::GraphicsConfig::kPowerConservation, 0xA6, Nvs::kGfxPowerConservation},
};
constexpr UINT8 kPowerConservationValue = kGraphicsValues[5].Value;
// GraphicsConfig fields that the IGD OpRegion takes over.
constexpr UINT8 kPlatformConfigValue = 0x41;
constexpr UINT32 kPlatformEventsValue = 0x00C0FFEE;
constexpr UINT16 BacklightLevel(UINTN I) {
  return static_cast<UINT16>(0x0A00 + 13 * I);
}
// PegPowerMgmt ObffEnable and LtrEnable of root ports 0/1/0..2.
constexpr UINTN kPegRootPorts = 3;
inline constexpr UINT8 kObffEnable[kPegRootPorts] = {1, 0, 1};
inline constexpr UINT8 kLtrEnable[kPegRootPorts] = {0, 1, 1};

struct HobValue {
  UINT32 HobOffset;
  UINT8 Value;
  UINT32 NvsOffset;
};
inline constexpr HobValue kHobValues[] = {
    {layout::SaDataHob::kIgdAcpiFlags, 0x5A, Nvs::kIgdAcpiFlags},
    {layout::SaDataHob::kPegAcpiFlags + 0, 0x3C, Nvs::kPegAcpiFlags + 0},
    {layout::SaDataHob::kPegAcpiFlags + 1, 0x4D, Nvs::kPegAcpiFlags + 1},
    {layout::SaDataHob::kPegAcpiFlags + 2, 0x5E, Nvs::kPegAcpiFlags + 2},
    // DmaRemapDisable: not 1, so the DMAR update stays enabled.
    {layout::SaDataHob::kDmaRemapDisable, 0x02, Nvs::kDmaRemapDisable},
};

EFI_STATUS PublishSaPolicy();
// Installs a copy of the firmware's HOB list with an SaDataHob added before its end. The
// original list is returned so that it can be put back once the driver has started.
EFI_STATUS PublishHobList(const VOID** Original);

// The firmware volume holding the SSDT file and the DMAR template file
// (probe_firmware_volume.cpp).
EFI_STATUS PublishFirmwareVolume();
UINTN FirmwareVolumeSectionReads();

// ---------------------------------------------------------------------------------------------
// What the driver obtains and records while it starts.

// Buffers from LocateHandleBuffer and firmware sections, and whether it frees them
// (probe_pools.cpp).
void StartTrackingPools(const EFI_LOADED_IMAGE_PROTOCOL* Driver);
void StopTrackingPools();
void TrackBuffer(VOID* Buffer, const char* Source);
void CheckBuffersReleased();

// Boot-script records (probe_boot_script.cpp). InterposeBootScript is false when the firmware
// has no EFI_S3_SAVE_STATE_PROTOCOL.
bool InterposeBootScript();
void RestoreBootScript();
bool HasBootScriptRecord(UINTN OpCode, UINTN Width, UINT64 Address, UINT64 Data);
void CheckBootScript(bool Interposed);

// ---------------------------------------------------------------------------------------------
// Subsystem checks after the driver has started. WithInputs: SaPolicy and the SaDataHob were
// published; Bare: nothing was published; Published: the firmware volume was published.

void CheckLegacyRegion();  // probe_legacy_region.cpp
void CheckSaNvsArea(EFI_HANDLE DriverHandle, bool WithInputs, bool Bare);  // probe_nvs.cpp
void CheckGraphicsNvsFields(const UINT8* Area);                            // probe_graphics.cpp
void CheckIgdOpRegion(bool WithInputs, bool Bare);                         // probe_graphics.cpp
void CheckDiscreteOpRegion();                                              // probe_graphics.cpp
void CheckPcieNvsFields(const UINT8* Area);                                // probe_pcie.cpp
void CheckAddressTranslation();               // probe_address_translation.cpp
void CheckSaSsdt(bool Published, bool Bare);  // probe_acpi.cpp
void CheckDmar(bool Published, bool Bare);    // probe_acpi.cpp

// The installed ACPI tables (probe_acpi.cpp).
struct SsdtSearch {
  const UINT8* SaSsdt = nullptr;
  UINTN SaSsdtCount = 0;
  UINTN DecoyCount = 0;
  bool XsdtFound = false;
};
SsdtSearch FindInstalledSsdts();
// Offset of the first "SANV" name at offset 3 or later whose 13 bytes fit the table, or 0.
UINT32 FindSanv(const UINT8* Table);
// The XSDT the ACPI 2.0 root pointer names, or null; and its entries.
const UINT8* InstalledXsdt();
UINT32 XsdtEntryCount(const UINT8* Xsdt);
const UINT8* XsdtEntry(const UINT8* Xsdt, UINT32 Index);
// Whether the table carries the OEM ID the driver writes into the tables it installs.
bool HasOurOemId(const UINT8* Table);

// The driver dispatched by the firmware from its own volume (probe_dispatched.cpp), and whether
// the firmware ran it at all (probe_dispatch.cpp: reports its file, the protocols its dependency
// expression names, and its loaded image).
void RunDispatched();
bool CheckDriverDispatched();

// Linux started after the checks when the boot volume holds a kernel (probe_linux.cpp).
void BootLinuxIfPresent(EFI_HANDLE ImageHandle);

}  // namespace probe
