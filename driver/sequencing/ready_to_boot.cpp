#include "driver/sequencing/ready_to_boot.h"

#include "driver/platform/debug_log.h"
#include "driver/platform/uefi_globals.h"
#include "driver/sequencing/pci_enum_complete.h"
#include "driver/sequencing/phase_events.h"

namespace {

VOID ArmReadyToBootCallback(EFI_EVENT_NOTIFY Callback, const CHAR8* What) {
  if (gST->Hdr.Revision < kReadyToBootGroupRevision) {
    return;
  }
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Callback, nullptr,
                                         &kEfiEventReadyToBootGuid, &Event);
  if (Status != EFI_SUCCESS) {
    DEBUG((kDebugError, "Ready-to-Boot %a not armed: %r\n", What, Status));
  }
}

}  // namespace

VOID ArmReadyToBootDeferralWrite(VOID) {
  ArmReadyToBootCallback(ReadyToBootDeferralWrite, "deferral write");
}

VOID ArmReadyToBootLockCheck(VOID) {
  ArmReadyToBootCallback(ReadyToBootLockCheck, "lock check");
}

VOID EFIAPI ReadyToBootLockCheck(EFI_EVENT Event, VOID* Context) {
  (VOID) Context;
  if (!HostBridgeLocked()) {
    DEBUG((kDebugError, "host-bridge lock bit still clear at Ready to Boot: %r\n", EFI_NOT_READY));
  }
  CloseEventLogged(Event);
}

VOID EFIAPI ReadyToBootDeferralWrite(EFI_EVENT Event, VOID* Context) {
  (VOID) Context;
  WriteDeferralRequest();
  CloseEventLogged(Event);
}
