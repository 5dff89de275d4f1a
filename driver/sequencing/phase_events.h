// The event handling the boot phases share.
#pragma once

#include "driver/platform/uefi_base.h"

// Closes Event; a failure is logged as a warning (the notification could run again, and each
// one copes with that).
VOID CloseEventLogged(EFI_EVENT Event);
