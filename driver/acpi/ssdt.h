// The System-Agent SSDTs: pre-compiled tables in raw sections of firmware files, picked by their
// OEM table ID and installed through the ACPI table protocol. "SaSsdt" is patched first so that
// its "SANV" operation region covers the SaNvsArea.
#pragma once

#include "driver/platform/uefi_base.h"

inline constexpr EFI_GUID kSaSsdtFileGuid = {
    0xCA89914D, 0x2317, 0x452E, {0xB2, 0x45, 0x36, 0xC6, 0xFB, 0x77, 0xA9, 0xC6}};
inline constexpr EFI_GUID kPegSsdtFileGuid = {
    0xE05B8635, 0xE5C0, 0x4D88, {0xB6, 0x29, 0x19, 0xD6, 0xA2, 0xC6, 0xE9, 0x2E}};
inline constexpr EFI_GUID kSgPegSsdtFileGuid = {
    0x8DE8964F, 0x2939, 0x4B49, {0xA3, 0x48, 0xF6, 0xB2, 0xB2, 0xDE, 0x4A, 0x42}};
inline constexpr EFI_GUID kSgRpSsdtFileGuid = {
    0xE3164526, 0x690A, 0x4E0D, {0xB0, 0x28, 0xAE, 0xA1, 0x6F, 0xE2, 0xBC, 0xF3}};

// The 8-byte OEM table ID as the little-endian u64 at header offset 16: Text's characters, then
// zero bytes up to eight.
constexpr UINT64 AcpiOemTableId(const char* Text) {
  UINT64 Value = 0;
  for (UINTN Index = 0; Index < 8 && Text[Index] != '\0'; ++Index) {
    Value |= static_cast<UINT64>(static_cast<UINT8>(Text[Index])) << (8 * Index);
  }
  return Value;
}
constexpr UINT64 kSaSsdtOemTableId = AcpiOemTableId("SaSsdt ");
constexpr UINT64 kPegSsdtOemTableId = AcpiOemTableId("PegSsdt");
constexpr UINT64 kSgPegOemTableId = AcpiOemTableId("SgPeg");
constexpr UINT64 kSgRpSsdtOemTableId = AcpiOemTableId("SgRpSsdt");
static_assert(kSaSsdtOemTableId == 0x0020746473536153ULL, "\"SaSsdt \" and one zero byte");
static_assert(kSgPegOemTableId == 0x0000006765506753ULL, "\"SgPeg\" and three zero bytes");

// The "SANV" operation region in "SaSsdt": 5B 80 'SANV' space 0C offset32 0B length16. Offsets
// count from the first byte of the name.
constexpr UINT32 kSaNvsRegionName = 0x564E4153;  // "SANV"
constexpr UINTN kSaNvsRegionNameSize = 4;
constexpr UINTN kSaNvsRegionOffsetField = 6;   // u32 address
constexpr UINTN kSaNvsRegionLengthField = 11;  // u16 length
constexpr UINTN kSaNvsRegionPatchSize = 13;    // name to the end of the length
constexpr UINTN kSaNvsRegionEarliestName = 3;

// Installs the first "SaSsdt" table of its file that has a "SANV" region, after pointing the
// region at the SaNvsArea. EFI_SUCCESS when installed; EFI_NOT_FOUND without the ACPI table
// service, a firmware volume, the file or a SaNvsArea below 4 GB; otherwise the failing status
// of the firmware-volume calls.
EFI_STATUS LoadSaSsdt(VOID);
// Installs every "PegSsdt" table of FileGuid. EFI_NOT_FOUND without a firmware volume,
// EFI_SUCCESS otherwise.
EFI_STATUS LoadPegSsdt(const EFI_GUID* FileGuid);
// Installs every switchable-graphics SSDT: "SgRpSsdt" on a chipset of series 2, "SgPeg" on the
// others. EFI_NOT_FOUND without a firmware volume, EFI_SUCCESS otherwise.
EFI_STATUS LoadSgSsdt(VOID);

// The first "SANV" name at offset 3 or later whose region fields lie within Length bytes of
// Table; NULL when there is none.
UINT8* FindSaNvsRegion(UINT8* Table, UINTN Length);
