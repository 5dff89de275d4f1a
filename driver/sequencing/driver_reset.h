// Host builds only: one test process or one sadxe run boots the driver many times, so every
// subsystem's module-wide state goes back to its initial value before each boot. Nothing here is
// compiled into the firmware image.
#pragma once

#include "driver/platform/uefi_base.h"

#if defined(SADXE_HOST_BUILD)
// Restores every module-wide variable of every subsystem to its initial value.
VOID ResetDriverState(VOID);
#endif
