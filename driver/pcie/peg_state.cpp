/*
 * Defines the single zero-initialised state object and hands reports a read-only pointer.
 */
#include "driver/pcie/peg_state.h"

#include "driver/platform/base_lib.h"

PegState gPeg = {};

const PegState* GetPegState(VOID) {
  return &gPeg;
}

#if defined(SADXE_HOST_BUILD)
VOID ResetPegState(VOID) {
  ZeroMem(&gPeg, sizeof(gPeg));
}
#endif
