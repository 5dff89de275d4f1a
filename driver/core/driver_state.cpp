#include "driver/core/driver_state.h"

#include "driver/core/library_init.h"
#include "driver/core/timer_lib.h"

SaCoreState gSaCore = {};

#if defined(SADXE_HOST_BUILD)
VOID ResetDriverState(VOID) {
  gSaCore = SaCoreState{};
  ResetLibraryState();
  ResetTimerLibState();
}
#endif
