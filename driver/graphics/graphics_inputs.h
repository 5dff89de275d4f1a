// The inputs of the graphics work: the GraphicsConfig, SaMiscConfig and SwitchableGraphicsConfig
// fields it reads (offsets from the block start, header included), the LegacyBootHob, and the
// platform's build-time graphics identifiers.
#pragma once

#include "driver/platform/uefi_base.h"

// GraphicsConfig.
constexpr UINT32 kGraphicsConfigVbtSize = 0x1C;         // u32, 0 = no limit
constexpr UINT32 kGraphicsConfigVbtAddress = 0x20;      // u64 pointer, or 0
constexpr UINT32 kGraphicsConfigPlatformConfig = 0x28;  // u8
constexpr UINT32 kGraphicsConfigPlatformEvents = 0x2C;  // u32
constexpr UINT32 kGraphicsConfigGopVersion = 0x30;      // 16 UTF-16 code units
constexpr UINT32 kGraphicsConfigVbtFieldsEnd = 0x50;
constexpr UINT32 kGraphicsConfigBacklightLevelMap = 0x58;  // 20 x u16
constexpr UINT32 kGraphicsConfigOpRegionFieldsEnd = 0x80;

// SaMiscConfig: ORed into the discrete OpRegion's PlatformConfig.
constexpr UINT32 kSaMiscConfigDiscretePlatformConfig = 0x30;  // u32
constexpr UINT32 kSaMiscConfigDiscreteFieldsEnd = 0x34;

// SwitchableGraphicsConfig: whether to look for, and run, the discrete device's video ROM.
constexpr UINT32 kSwitchableGraphicsConfigVbiosFlags = 0x1C;
constexpr UINT8 kSgVbiosSearch = 1u << 0;
constexpr UINT8 kSgVbiosExecute = 1u << 1;
constexpr UINT32 kSwitchableGraphicsConfigFieldsEnd = 0x1D;

// LegacyBootHob: bit 0 of the byte at 0x34 allows the legacy-BIOS video paths.
constexpr UINT32 kLegacyBootHobLegacyBootEnable = 0x34;
constexpr UINT8 kLegacyBootEnableBit = 1u << 0;
constexpr UINT32 kLegacyBootHobSize = 0x35;

// Build-time identifiers of this project's reference boards: the IGD's PCI vendor ID (which its
// video ROM carries too), and the discrete graphics device that gets an OpRegion.
constexpr UINT16 IgdVendorId = 0x5AD0;
constexpr UINT16 DiscreteGraphicsDeviceId = 0x1100;

// Display controller, VGA compatible: class code 03/00/00.
constexpr UINT8 kVgaBaseClass = 0x03;
constexpr UINT8 kVgaSubClass = 0x00;
constexpr UINT8 kVgaProgInterface = 0x00;
