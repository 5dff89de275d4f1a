// Blocks of ACPI NVS memory handed to the operating system (the SaNvsArea, the OpRegions). Their
// addresses reach the operating system through 32-bit fields and registers, so every block lies
// below 4 GB.
#pragma once

#include "driver/platform/uefi_base.h"

// Size bytes of zeroed ACPI NVS memory below 4 GB (whole pages); NULL when the allocation fails,
// with its status in *Status.
VOID* AllocateAcpiNvsBelow4Gb(UINTN Size, EFI_STATUS* Status);
