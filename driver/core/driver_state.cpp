/*
 * Holds the one state object that the driver's steps share, zeroed at load.
 */
#include "driver/core/driver_state.h"

SaCoreState gSaCore = {};

const SaCoreState* GetSaCoreState(VOID) {
  return &gSaCore;
}

#if defined(SADXE_HOST_BUILD)
VOID ResetSaCoreState(VOID) {
  gSaCore = SaCoreState{};
}
#endif
