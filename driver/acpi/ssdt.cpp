#include "driver/acpi/ssdt.h"

#include "driver/acpi/firmware_file.h"
#include "driver/core/driver_state.h"
#include "driver/core/library_init.h"
#include "driver/core/sg_root_port.h"
#include "driver/platform/base_lib.h"
#include "driver/platform/debug_log.h"
#include "driver/platform/protocols/acpi_table.h"
#include "driver/platform/uefi_globals.h"

namespace {

constexpr UINT64 kLowestUnaddressableByAml = 0x100000000ULL;

// A section that holds a whole table: at least a header, and a header Length that neither claims
// less than the header nor more than the section holds. Anything else is not looked at, so no
// search or copy reaches past the section buffer.
BOOLEAN IsWholeTable(const VOID* Buffer, UINTN Size) {
  if (Buffer == nullptr || Size < sizeof(EFI_ACPI_DESCRIPTION_HEADER)) {
    return FALSE;
  }
  UINT32 Length = Read32At(Buffer, kAcpiHeaderLengthOffset);
  return Length >= sizeof(EFI_ACPI_DESCRIPTION_HEADER) && Length <= Size;
}

BOOLEAN HasOemTableId(const VOID* Buffer, UINTN Size, UINT64 OemTableId) {
  return IsWholeTable(Buffer, Size) && Read64At(Buffer, kAcpiHeaderOemTableIdOffset) == OemTableId;
}

UINT32 TableLength(const VOID* Table) {
  return Read32At(Table, kAcpiHeaderLengthOffset);
}

// Section buffers are the volume's allocations, released once examined.
VOID FreeSection(VOID* Buffer) {
  if (Buffer != nullptr) {
    FreePoolBuffer(Buffer);
  }
}

EFI_ACPI_TABLE_PROTOCOL* LocateAcpiTable(VOID) {
  VOID* Interface;
  if (EFI_ERROR(LocateProtocolInterface(&kEfiAcpiTableProtocolGuid, &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_ACPI_TABLE_PROTOCOL*>(Interface);
}

EFI_STATUS InstallTable(EFI_ACPI_TABLE_PROTOCOL* AcpiTable, VOID* Table) {
  UINTN TableKey = 0;
  EFI_STATUS Status = AcpiTable->InstallAcpiTable(AcpiTable, Table, TableLength(Table), &TableKey);
  if (EFI_ERROR(Status)) {
    CHAR8 OemTableId[sizeof(UINT64) + 1] = {};
    CopyMem(OemTableId, static_cast<UINT8*>(Table) + kAcpiHeaderOemTableIdOffset, sizeof(UINT64));
    DEBUG((kDebugError, "SSDT \"%a\" not installed: %r\n", OemTableId, Status));
  }
  return Status;
}

// The SaNvsArea address as the "SANV" region's 32-bit offset; 0 when there is no area or the
// AML could not address it.
UINT32 SaNvsRegionAddress(VOID) {
  UINT64 Address = AddressOf(gSaCore.SaNvsAreaProtocol.Area);
  if (Address == 0 || Address + sizeof(SA_NVS_AREA) > kLowestUnaddressableByAml) {
    return 0;
  }
  return static_cast<UINT32>(Address);
}

VOID PatchSaNvsRegion(UINT8* Name, UINT32 Address) {
  Write32At(Name, kSaNvsRegionOffsetField, Address);
  Write16At(Name, kSaNvsRegionLengthField, static_cast<UINT16>(sizeof(SA_NVS_AREA)));
}

// Examines one section of the "SaSsdt" file: a "SaSsdt" table with a "SANV" region is patched
// and installed. Returns TRUE when it was.
BOOLEAN InstallSaSsdtSection(EFI_ACPI_TABLE_PROTOCOL* AcpiTable, VOID* Buffer, UINTN Size,
                             UINT32 Address) {
  if (!HasOemTableId(Buffer, Size, kSaSsdtOemTableId)) {
    return FALSE;
  }
  UINT8* Name = FindSaNvsRegion(static_cast<UINT8*>(Buffer), TableLength(Buffer));
  if (Name == nullptr) {
    return FALSE;
  }
  PatchSaNvsRegion(Name, Address);
  InstallTable(AcpiTable, Buffer);
  return TRUE;
}

// Installs every table of the file with OemTableId, in section order. A failed installation or
// a section status other than EFI_SUCCESS ends the walk once the section has been examined.
VOID InstallEveryMatchingSection(EFI_ACPI_TABLE_PROTOCOL* AcpiTable,
                                 EFI_FIRMWARE_VOLUME2_PROTOCOL* Volume, const EFI_GUID* FileGuid,
                                 UINT64 OemTableId) {
  for (UINTN Instance = 0;; ++Instance) {
    VOID* Buffer = nullptr;
    UINTN Size = 0;
    EFI_STATUS Status = ReadRawSection(Volume, FileGuid, Instance, &Buffer, &Size);
    if (EFI_ERROR(Status)) {
      return;
    }
    BOOLEAN Stop = Status != EFI_SUCCESS;
    if (HasOemTableId(Buffer, Size, OemTableId) && InstallTable(AcpiTable, Buffer) != EFI_SUCCESS) {
      Stop = TRUE;
    }
    FreeSection(Buffer);
    if (Stop) {
      return;
    }
  }
}

EFI_STATUS LoadEveryMatchingTable(const EFI_GUID* FileGuid, UINT64 OemTableId) {
  FirmwareFileLocation Location;
  FindFirmwareFile(FileGuid, kFirmwareFileAcceptWarnings, &Location);
  EFI_ACPI_TABLE_PROTOCOL* AcpiTable = LocateAcpiTable();
  if (Location.Volume == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (AcpiTable == nullptr) {
    DEBUG((kDebugWarn, "no ACPI table protocol for SSDT file %g\n", FileGuid));
    return EFI_SUCCESS;
  }
  InstallEveryMatchingSection(AcpiTable, Location.Volume, FileGuid, OemTableId);
  return EFI_SUCCESS;
}

}  // namespace

UINT8* FindSaNvsRegion(UINT8* Table, UINTN Length) {
  if (Table == nullptr || Length < kSaNvsRegionEarliestName + kSaNvsRegionPatchSize) {
    return nullptr;
  }
  for (UINTN Offset = kSaNvsRegionEarliestName; Offset + kSaNvsRegionPatchSize <= Length;
       ++Offset) {
    if (Read32At(Table, Offset) == kSaNvsRegionName) {
      return Table + Offset;
    }
  }
  return nullptr;
}

EFI_STATUS LoadSaSsdt(VOID) {
  EFI_ACPI_TABLE_PROTOCOL* AcpiTable = LocateAcpiTable();
  if (AcpiTable == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINT32 Address = SaNvsRegionAddress();
  if (Address == 0) {
    return EFI_NOT_FOUND;
  }
  FirmwareFileLocation Location;
  if (EFI_ERROR(FindFirmwareFile(&kSaSsdtFileGuid, kFirmwareFileAcceptSuccessOnly, &Location))) {
    return EFI_NOT_FOUND;
  }
  if (Location.ReadFileStatus != EFI_SUCCESS) {
    return Location.ReadFileStatus;
  }
  for (UINTN Instance = 0;; ++Instance) {
    VOID* Buffer = nullptr;
    UINTN Size = 0;
    EFI_STATUS Status = ReadRawSection(Location.Volume, &kSaSsdtFileGuid, Instance, &Buffer, &Size);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    BOOLEAN Installed = InstallSaSsdtSection(AcpiTable, Buffer, Size, Address);
    FreeSection(Buffer);
    if (Installed) {
      return EFI_SUCCESS;
    }
    if (Status != EFI_SUCCESS) {
      return Status;
    }
  }
}

EFI_STATUS LoadPegSsdt(const EFI_GUID* FileGuid) {
  if (FileGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return LoadEveryMatchingTable(FileGuid, kPegSsdtOemTableId);
}

EFI_STATUS LoadSgSsdt(VOID) {
  if (GetChipsetSeries() == kChipsetSeries2) {
    return LoadEveryMatchingTable(&kSgRpSsdtFileGuid, kSgRpSsdtOemTableId);
  }
  return LoadEveryMatchingTable(&kSgPegSsdtFileGuid, kSgPegOemTableId);
}
