// The firmware handles the driver keeps from its entry point on. They are set by the library
// start-up (step one of the entry point) and read by every subsystem and by both backends.
#pragma once

#include "driver/platform/uefi_system_table.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE* gST;
extern EFI_BOOT_SERVICES* gBS;
// The DXE services table from the configuration table; NULL when the firmware has none.
extern VOID* gDS;
