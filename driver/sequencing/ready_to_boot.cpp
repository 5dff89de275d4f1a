#include "driver/sequencing/ready_to_boot.h"

#include "driver/platform/debug_log.h"
#include "driver/platform/uefi_globals.h"
#include "driver/sequencing/pci_enum_complete.h"
#include "driver/sequencing/phase_events.h"

VOID ArmReadyToBootDeferralWrite(VOID) {
  if (gST->Hdr.Revision < kReadyToBootGroupRevision) {
    return;
  }
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ReadyToBootDeferralWrite,
                                         nullptr, &kEfiEventReadyToBootGuid, &Event);
  if (Status != EFI_SUCCESS) {
    DEBUG((kDebugError, "Ready-to-Boot deferral write not armed: %r\n", Status));
  }
}

VOID EFIAPI ReadyToBootDeferralWrite(EFI_EVENT Event, VOID* Context) {
  (VOID) Context;
  WriteDeferralRequest();
  CloseEventLogged(Event);
}
