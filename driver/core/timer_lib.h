// The platform timer library. It is started with the other libraries; no operation of this driver
// waits on it.
#pragma once

#include "driver/platform/uefi_base.h"

// Uses the calibration the PEI phase left in its HOB; without it, measures how many polls of the
// PM timer one tick takes, with interrupts disabled.
VOID TimerLibInit(VOID);

#if defined(SADXE_HOST_BUILD)
VOID ResetTimerLibState(VOID);
#endif
