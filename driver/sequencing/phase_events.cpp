#include "driver/sequencing/phase_events.h"

#include "driver/platform/debug_log.h"
#include "driver/platform/uefi_globals.h"

VOID CloseEventLogged(EFI_EVENT Event) {
  EFI_STATUS Status = gBS->CloseEvent(Event);
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugWarn, "event %p not closed: %r\n", Event, Status));
  }
}
