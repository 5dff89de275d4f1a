// The End-of-DXE work on graphics devices other than the IGD's own OpRegion set-up: whether a
// display controller sits off bus 0 (told to the OS driver in the IgdOpRegion), and the discrete
// graphics device's OpRegion built from its option ROM.
#pragma once

#include "driver/platform/uefi_base.h"

// Sets PlatformConfig bit 8, and bit 7 when a display controller sits on a bus other than 0.
// Does nothing without an IgdOpRegion.
VOID DetectExternalGraphics(VOID);

// Builds the OpRegion of the first device with ID kDiscreteGraphicsDeviceId and a usable option
// ROM: the ROM's bytes from its VBT offset to the end of its initialization image, below 4 GB,
// published in SaNvsArea 0x130 and the device's register 0xFC. Without such a device a zeroed
// 8 KB block is published in SaNvsArea 0x130 only. A ROM whose VBT offset is not below its
// initialization size, or whose initialization image is larger than the ROM, is passed over.
VOID SetupDiscreteOpRegion(VOID);
