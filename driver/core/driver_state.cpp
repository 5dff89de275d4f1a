#include "driver/core/driver_state.h"

#include "driver/acpi/dmar.h"
#include "driver/address_translation/address_translation_protocol.h"
#include "driver/core/library_init.h"
#include "driver/core/pci_enum_complete.h"
#include "driver/core/sg_root_port.h"
#include "driver/core/timer_lib.h"
#include "driver/legacy_region/legacy_region.h"
#include "driver/pcie/peg_state.h"

SaCoreState gSaCore = {};

#if defined(SADXE_HOST_BUILD)
VOID ResetDriverState(VOID) {
  gSaCore = SaCoreState{};
  ResetLibraryState();
  ResetTimerLibState();
  ResetPciEnumCompleteState();
  ResetPegState();
  ResetSgRootPortState();
  ResetDmarState();
  ResetLegacyRegionState();
  ResetAddressTranslationState();
}
#endif
