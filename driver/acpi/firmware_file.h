// The search for a firmware file across the platform's firmware volumes, shared by every loader
// that takes ACPI tables (SSDTs, the DMAR template) from raw sections of a firmware file.
#pragma once

#include "driver/platform/protocols/firmware_volume2.h"
#include "driver/platform/uefi_base.h"

// Which ReadFile results count as "the volume holds the file".
enum FirmwareFileAcceptance : UINT8 {
  kFirmwareFileAcceptSuccessOnly = 0,  // only EFI_SUCCESS
  kFirmwareFileAcceptWarnings = 1,     // any status without the error bit (success or a warning)
};

struct FirmwareFileLocation {
  // The volume that holds the file; when no volume holds it, the last volume tried (its first
  // ReadSection then fails). NULL when no volume interface was obtained at all.
  EFI_FIRMWARE_VOLUME2_PROTOCOL* Volume;
  // The status of the last ReadFile made; EFI_NOT_FOUND when none was made.
  EFI_STATUS ReadFileStatus;
  // TRUE when ReadFileStatus was accepted under the acceptance mode asked for.
  BOOLEAN Accepted;
};

// Tries the firmware-volume handles in the order LocateHandleBuffer returns them and stops at the
// first volume whose ReadFile (no buffer, size 0) for FileGuid is accepted. The handle buffer is
// freed on every path. Returns EFI_SUCCESS when Location->Volume was set (whether or not the file
// was accepted), EFI_NOT_FOUND when there are no volume handles or a handle yields no volume
// interface (Location->Volume is then NULL), EFI_INVALID_PARAMETER for NULL arguments.
EFI_STATUS FindFirmwareFile(const EFI_GUID* FileGuid, FirmwareFileAcceptance Acceptance,
                            FirmwareFileLocation* Location);

// Raw sections of one file that the loaders look at. A firmware file holds a handful; a volume
// that keeps answering for more is not describing a real file.
constexpr UINTN kMaxRawSectionInstances = 256;

// Reads the Instance-th raw section of FileGuid from Volume into a buffer the volume allocates.
// On EFI_SUCCESS or a warning, *Buffer and *Size describe that buffer and the caller frees it
// with gBS->FreePool once it has examined it; on an error *Buffer is NULL and *Size is 0.
// Instance kMaxRawSectionInstances and beyond are not read: EFI_NOT_FOUND, with a warning in
// the debug log, so every loop over a file's sections ends there as at the file's last section.
EFI_STATUS ReadRawSection(EFI_FIRMWARE_VOLUME2_PROTOCOL* Volume, const EFI_GUID* FileGuid,
                          UINTN Instance, VOID** Buffer, UINTN* Size);
