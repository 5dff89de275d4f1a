/*
 * Calls one reset function per subsystem, in a fixed list, and keeps no state of its own; a
 * subsystem that gains module-wide variables needs its reset called here, or values from one boot
 * carry over into the next.
 */
#include "driver/sequencing/driver_reset.h"

#if defined(SADXE_HOST_BUILD)

#include "driver/acpi/dmar.h"
#include "driver/address_translation/address_translation_protocol.h"
#include "driver/core/driver_state.h"
#include "driver/core/hob_list.h"
#include "driver/core/library_init.h"
#include "driver/core/sg_root_port.h"
#include "driver/core/timer_lib.h"
#include "driver/graphics/igd_opregion.h"
#include "driver/legacy_region/legacy_region.h"
#include "driver/pcie/peg_state.h"
#include "driver/sequencing/pci_enum_complete.h"

VOID ResetDriverState(VOID) {
  ResetSaCoreState();
  ResetLibraryState();
  ResetHobListState();
  ResetTimerLibState();
  ResetPciEnumCompleteState();
  ResetPegState();
  ResetSgRootPortState();
  ResetDmarState();
  ResetGraphicsState();
  ResetLegacyRegionState();
  ResetAddressTranslationState();
}

#endif
