// The End-of-DXE phase: the graphics and switchable-graphics callbacks on the End-of-DXE event
// group, registered by the entry point in this order, and the register-lock check. By then every
// option ROM and graphics driver has been found, so the graphics tables can be completed and the
// final DMAR copy installed.
#pragma once

#include "driver/platform/uefi_base.h"

// Completes the IgdOpRegion (version string, VBT, external graphics) when the IGD is present,
// builds the discrete graphics device's OpRegion and installs the final DMAR copy.
VOID EFIAPI GraphicsEndOfDxe(EFI_EVENT Event, VOID* Context);

// Fills the switchable-graphics fields of the SaNvsArea; in mode 2 also installs the
// switchable-graphics SSDT and runs the discrete device's video ROM.
VOID EFIAPI SgEndOfDxe(EFI_EVENT Event, VOID* Context);

// Applies the host-bridge lock, with its boot-script records, when PCI enumeration complete has
// not done so: after End of DXE the platform takes no more records, so a lock that waits for a
// late (or missing) enumeration would be left clear on S3 resume. Logged as an error with the
// reason, since the lock then comes later than the platform meant it to.
VOID EFIAPI RegisterLockEndOfDxe(EFI_EVENT Event, VOID* Context);
