#include "driver/core/timer_lib.h"

#include "driver/core/policy.h"
#include "driver/platform/chipset_regs.h"
#include "driver/platform/hw_access.h"

namespace {

// At most this many polls are spent waiting for one PM-timer tick: a port that never changes
// (no timer decoded there) must not hang the boot.
constexpr UINT32 kMaxCalibrationPolls = 0x10000;

UINT32 mPollsPerTick = 0;

UINT32 ReadPmTimer(VOID) {
  return IoRead32(kAcpiPmTimerPort) & kAcpiPmTimerMask;
}

// Counts the polls until the timer value changes; 0 when it never does.
UINT32 MeasurePollsPerTick(VOID) {
  UINT32 Start = ReadPmTimer();
  for (UINT32 Polls = 1; Polls <= kMaxCalibrationPolls; ++Polls) {
    if (ReadPmTimer() != Start) {
      return Polls;
    }
  }
  return 0;
}

}  // namespace

VOID TimerLibInit(VOID) {
  if (FindGuidHob(&kTimerCalibrationHobGuid) != nullptr) {
    mPollsPerTick = 0;
    return;
  }
  BOOLEAN InterruptState = SaveAndDisableInterrupts();
  mPollsPerTick = MeasurePollsPerTick();
  SetInterruptState(InterruptState);
}

#if defined(SADXE_HOST_BUILD)
VOID ResetTimerLibState(VOID) {
  mPollsPerTick = 0;
}
#endif
