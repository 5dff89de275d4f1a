// Registers of the integrated graphics device (IGD, PCI 0/2/0) that the driver programs.
#pragma once

#include "driver/platform/uefi_base.h"

constexpr UINT32 kIgdBus = 0;
constexpr UINT32 kIgdDevice = 2;
constexpr UINT32 kIgdFunction = 0;

// Software SCI control (16 bits live; S3 saves the dword 0xE8..0xEB). Bit 0 raises the event,
// bit 15 routes it as an SCI (set) rather than an SMI (clear).
constexpr UINT32 kIgdSoftwareSciOffset = 0xE8;
constexpr UINT16 kIgdSoftwareSciTrigger = 1u << 0;
constexpr UINT16 kIgdSoftwareSciRouteSci = 1u << 15;

// ACPI OpRegion address: the operating system's graphics driver finds the IgdOpRegion here.
// Discrete graphics devices of the platform use the same register for their OpRegion.
constexpr UINT32 kGraphicsOpRegionAddressOffset = 0xFC;
