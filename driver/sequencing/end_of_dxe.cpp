#include "driver/sequencing/end_of_dxe.h"

#include "driver/acpi/dmar.h"
#include "driver/acpi/ssdt.h"
#include "driver/graphics/discrete_graphics.h"
#include "driver/graphics/igd_opregion.h"
#include "driver/graphics/switchable_graphics.h"
#include "driver/graphics/vbt.h"
#include "driver/platform/debug_log.h"
#include "driver/sequencing/pci_enum_complete.h"
#include "driver/sequencing/phase_events.h"

VOID EFIAPI GraphicsEndOfDxe(EFI_EVENT Event, VOID* Context) {
  (VOID) Event;
  (VOID) Context;
  // Each step logs its own failures; none stops the ones after it.
  if (IgdPresent()) {
    UpdateGopVersion();
  }
  if (IgdPresent()) {
    LoadVbt();
    DetectExternalGraphics();
  }
  SetupDiscreteOpRegion();
  // The discrete device and the IGD are final now: the DMAR copy replaces the first one.
  UpdateDmarTable();
}

VOID EFIAPI SgEndOfDxe(EFI_EVENT Event, VOID* Context) {
  (VOID) Event;
  (VOID) Context;
  UpdateSgNvs();
  if (!SgVideoRomModeSelected()) {
    return;
  }
  LoadSgSsdt();
  RunPegVideoRom();
}

VOID EFIAPI RegisterLockEndOfDxe(EFI_EVENT Event, VOID* Context) {
  (VOID) Context;
  CloseEventLogged(Event);
  if (GetPciEnumCompleteState()->LockApplied) {
    return;
  }
  DEBUG((kDebugError,
         "End of DXE before PCI enumeration complete: host-bridge lock applied now: %r\n",
         EFI_NOT_READY));
  ApplyRegisterLocks();
}
