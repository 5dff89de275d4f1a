// Build-time identifiers of this project's reference boards that the graphics steps match
// devices and ROM images against.
#pragma once

#include "driver/platform/uefi_base.h"

// The IGD's PCI vendor ID (which its video ROM carries too), and the discrete graphics device
// that gets an OpRegion.
constexpr UINT16 kIgdVendorId = 0x5AD0;
constexpr UINT16 kDiscreteGraphicsDeviceId = 0x1100;

// Display controller, VGA compatible: class code 03/00/00.
constexpr UINT8 kVgaBaseClass = 0x03;
constexpr UINT8 kVgaSubClass = 0x00;
constexpr UINT8 kVgaProgInterface = 0x00;
