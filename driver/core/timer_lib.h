// The platform timer library. It is started with the other libraries; no operation of this driver
// waits on it.
#pragma once

#include "driver/platform/uefi_base.h"

// ACPI power-management timer of the reference boards: a 24-bit counter at 3.579545 MHz.
constexpr UINT16 kAcpiPmTimerPort = 0x1808;
constexpr UINT32 kAcpiPmTimerMask = 0x00FFFFFF;
constexpr UINT32 kAcpiPmTimerFrequency = 3579545;

// Uses the calibration the PEI phase left in its HOB; without it, measures how many polls of the
// PM timer one tick takes, with interrupts disabled.
VOID TimerLibInit(VOID);
// Polls per PM-timer tick found by the calibration; 0 when a HOB supplied the calibration or the
// timer did not move.
UINT32 TimerPollsPerTick(VOID);

#if defined(SADXE_HOST_BUILD)
VOID ResetTimerLibState(VOID);
#endif
