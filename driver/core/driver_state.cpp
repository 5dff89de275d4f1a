#include "driver/core/driver_state.h"

#include "driver/acpi/dmar.h"
#include "driver/address_translation/address_translation_protocol.h"
#include "driver/core/library_init.h"
#include "driver/core/pci_enum_complete.h"
#include "driver/core/sg_root_port.h"
#include "driver/core/timer_lib.h"
#include "driver/graphics/igd_opregion.h"
#include "driver/legacy_region/legacy_region.h"

SaCoreState gSaCore = {};

#if defined(SADXE_HOST_BUILD)
VOID ResetDriverState(VOID) {
  gSaCore = SaCoreState{};
  ResetLibraryState();
  ResetTimerLibState();
  ResetPciEnumCompleteState();
  ResetSgRootPortState();
  ResetDmarState();
  ResetGraphicsState();
  ResetLegacyRegionState();
  ResetAddressTranslationState();
}
#endif
