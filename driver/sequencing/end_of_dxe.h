// The End-of-DXE phase: two callbacks on the End-of-DXE event group, registered by the entry
// point in this order. By then every option ROM and graphics driver has been found, so the
// graphics tables can be completed and the final DMAR copy installed.
#pragma once

#include "driver/platform/uefi_base.h"

// Completes the IgdOpRegion (version string, VBT, external graphics) when the IGD is present,
// builds the discrete graphics device's OpRegion and installs the final DMAR copy.
VOID EFIAPI GraphicsEndOfDxe(EFI_EVENT Event, VOID* Context);

// Fills the switchable-graphics fields of the SaNvsArea; in mode 2 also installs the
// switchable-graphics SSDT and runs the discrete device's video ROM.
VOID EFIAPI SgEndOfDxe(EFI_EVENT Event, VOID* Context);
