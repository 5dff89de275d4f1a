// The VBT and the graphics output driver's version string, copied into the IgdOpRegion at End
// of DXE. The VBT comes from the legacy video ROM (at 0xC0000, or a PCI option ROM of the IGD's
// vendor) when legacy boot is allowed and a legacy BIOS exists, else from memory named by
// GraphicsConfig.
#pragma once

#include "driver/graphics/option_rom.h"
#include "driver/platform/uefi_base.h"

// Asks the graphics output driver for its version string and stores it in
// GraphicsConfig.GopVersion (at most 15 code units and a terminator; a longer string is cut).
// Does nothing when legacy boot is allowed and a legacy BIOS exists, or without the protocol.
VOID UpdateGopVersion(VOID);

// The first PCI option ROM image of vendor kIgdVendorId and class 03/00/00, in handle order.
// EFI_UNSUPPORTED (Rom unchanged) when none qualifies.
EFI_STATUS FindIgdOptionRom(OptionRomImage* Rom);

// Copies a VBT into IgdOpRegion.Vbt, with VbiosVersion (ROM) or GopVersion (memory).
// EFI_SUCCESS when copied; EFI_UNSUPPORTED when no VBT was found or the VBT does not lie within
// its ROM image; EFI_BAD_BUFFER_SIZE when the VBT is larger than the 7168-byte field (nothing is
// copied); the status of a failed SaPolicy lookup; EFI_NOT_READY without an IgdOpRegion.
EFI_STATUS LoadVbt(VOID);

// Copies the terminated UTF-16 string at Source to Destination, at most kGopVersionUnits - 1
// code units followed by a terminator; bytes after the terminator are left alone. Both may be
// unaligned. Returns the code units copied, terminator excluded.
UINTN CopyVersionString(UINT8* Destination, const UINT8* Source);
