#include "driver/acpi/firmware_file.h"

#include "driver/core/library_init.h"
#include "driver/platform/debug_log.h"
#include "driver/platform/uefi_globals.h"

namespace {

BOOLEAN IsAccepted(EFI_STATUS Status, FirmwareFileAcceptance Acceptance) {
  if (Acceptance == kFirmwareFileAcceptSuccessOnly) {
    return Status == EFI_SUCCESS;
  }
  // EFI_ERROR tests the error bit alone, so warning statuses pass here but not in the mode above.
  return !EFI_ERROR(Status);
}

// Asks Volume whether it holds FileGuid. A null Buffer argument makes ReadFile report only the
// file's type, attributes and size; a pointer to a null buffer would make it allocate the whole
// file for the caller to free.
EFI_STATUS ProbeVolume(EFI_FIRMWARE_VOLUME2_PROTOCOL* Volume, const EFI_GUID* FileGuid) {
  UINTN Size = 0;
  EFI_FV_FILETYPE FoundType = 0;
  EFI_FV_FILE_ATTRIBUTES Attributes = 0;
  UINT32 AuthenticationStatus = 0;
  return Volume->ReadFile(Volume, FileGuid, nullptr, &Size, &FoundType, &Attributes,
                          &AuthenticationStatus);
}

// Walks the handles; the caller owns and frees the handle buffer.
EFI_STATUS SearchHandles(EFI_HANDLE* Handles, UINTN HandleCount, const EFI_GUID* FileGuid,
                         FirmwareFileAcceptance Acceptance, FirmwareFileLocation* Location) {
  for (UINTN Index = 0; Index < HandleCount; ++Index) {
    VOID* Interface = nullptr;
    EFI_STATUS Status =
        gBS->HandleProtocol(Handles[Index], &kEfiFirmwareVolume2ProtocolGuid, &Interface);
    if (EFI_ERROR(Status) || Interface == nullptr) {
      // One handle without an interface ends the search and drops the volume tried before it.
      // ReadFileStatus keeps the result of the last probe.
      Location->Volume = nullptr;
      Location->Accepted = FALSE;
      return EFI_NOT_FOUND;
    }
    // Stored before the probe, so the last volume tried remains here when none accepts the file.
    Location->Volume = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(Interface);
    Location->ReadFileStatus = ProbeVolume(Location->Volume, FileGuid);
    if (IsAccepted(Location->ReadFileStatus, Acceptance)) {
      Location->Accepted = TRUE;
      return EFI_SUCCESS;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS FindFirmwareFile(const EFI_GUID* FileGuid, FirmwareFileAcceptance Acceptance,
                            FirmwareFileLocation* Location) {
  if (FileGuid == nullptr || Location == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Location->Volume = nullptr;
  Location->ReadFileStatus = EFI_NOT_FOUND;
  Location->Accepted = FALSE;

  UINTN HandleCount = 0;
  EFI_HANDLE* Handles = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &kEfiFirmwareVolume2ProtocolGuid, nullptr,
                                              &HandleCount, &Handles);
  if (EFI_ERROR(Status) || Handles == nullptr) {
    return EFI_NOT_FOUND;
  }
  Status = SearchHandles(Handles, HandleCount, FileGuid, Acceptance, Location);
  FreePoolBuffer(Handles);
  if (Location->Volume == nullptr) {
    return EFI_NOT_FOUND;
  }
  return Status;
}

EFI_STATUS ReadRawSection(EFI_FIRMWARE_VOLUME2_PROTOCOL* Volume, const EFI_GUID* FileGuid,
                          UINTN Instance, VOID** Buffer, UINTN* Size) {
  *Buffer = nullptr;
  *Size = 0;
  if (Instance >= kMaxRawSectionInstances) {
    DEBUG((kDebugWarn, "file %g: sections from %u on not read: %r\n", FileGuid,
           static_cast<UINT32>(kMaxRawSectionInstances), EFI_NOT_FOUND));
    return EFI_NOT_FOUND;
  }
  UINT32 AuthenticationStatus = 0;
  EFI_STATUS Status = Volume->ReadSection(Volume, FileGuid, EFI_SECTION_RAW, Instance, Buffer, Size,
                                          &AuthenticationStatus);
  if (EFI_ERROR(Status)) {
    *Buffer = nullptr;
    *Size = 0;
  }
  return Status;
}
