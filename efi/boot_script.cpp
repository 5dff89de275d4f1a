// The four boot-script record functions on real firmware, through EFI_S3_SAVE_STATE_PROTOCOL.
// The protocol is located once by BootScriptLibInit; each record passes one value (Count 1)
// from a 64-bit buffer, whose low bytes hold the value of every width on this little-endian
// machine.
#include "driver/platform/boot_script.h"

#include "driver/platform/uefi_globals.h"
#include "efi/s3_save_state.h"

namespace {

// Set once by BootScriptLibInit; NULL when the firmware offers no boot-script service.
EFI_S3_SAVE_STATE_PROTOCOL* gS3SaveState = nullptr;

// Width codes reach the service as a full 8-byte argument slot.
UINTN WidthArgument(EFI_BOOT_SCRIPT_WIDTH Width) {
  return static_cast<UINTN>(Width);
}

}  // namespace

EFI_STATUS BootScriptLibInit(VOID) {
  gS3SaveState = nullptr;
  if (gBS == nullptr) {
    return EFI_NOT_READY;
  }
  VOID* Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&kEfiS3SaveStateProtocolGuid, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Interface == nullptr) {
    return EFI_NOT_FOUND;
  }
  gS3SaveState = static_cast<EFI_S3_SAVE_STATE_PROTOCOL*>(Interface);
  return EFI_SUCCESS;
}

EFI_STATUS BootScriptIoWrite(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Port, UINT64 Value) {
  if (gS3SaveState == nullptr) {
    return EFI_NOT_READY;
  }
  UINT64 Buffer = Value;
  return gS3SaveState->Write(gS3SaveState, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, WidthArgument(Width),
                             Port, static_cast<UINTN>(1), &Buffer);
}

EFI_STATUS BootScriptMemWrite(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINT64 Value) {
  if (gS3SaveState == nullptr) {
    return EFI_NOT_READY;
  }
  UINT64 Buffer = Value;
  return gS3SaveState->Write(gS3SaveState, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, WidthArgument(Width),
                             Address, static_cast<UINTN>(1), &Buffer);
}

EFI_STATUS BootScriptMemReadWrite(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINT64 OrValue,
                                  UINT64 AndMask) {
  if (gS3SaveState == nullptr) {
    return EFI_NOT_READY;
  }
  UINT64 Data = OrValue;
  UINT64 DataMask = AndMask;
  return gS3SaveState->Write(gS3SaveState, EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE,
                             WidthArgument(Width), Address, &Data, &DataMask);
}

EFI_STATUS BootScriptMemPoll(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINT64 Mask, UINT64 Value,
                             UINT64 Duration, UINT64 LoopCount) {
  if (gS3SaveState == nullptr) {
    return EFI_NOT_READY;
  }
  // The service takes the value to compare first and the mask second.
  UINT64 Data = Value;
  UINT64 DataMask = Mask;
  return gS3SaveState->Write(gS3SaveState, EFI_BOOT_SCRIPT_MEM_POLL_OPCODE, WidthArgument(Width),
                             Address, &Data, &DataMask, Duration, LoopCount);
}
