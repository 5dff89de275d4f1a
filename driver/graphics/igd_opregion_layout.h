// The IGD OpRegion: 8 KB of ACPI NVS memory that the operating system's graphics driver and the
// IGD's ACPI code read. Offsets are fixed by those readers; several fields are unaligned, so the
// structure is packed and reached as bytes.
#pragma once

#include <stddef.h>

#include "driver/platform/uefi_base.h"

constexpr UINTN kIgdOpRegionSignatureSize = 16;
constexpr UINTN kIgdOpRegionVbiosVersionSize = 4;
constexpr UINTN kGopVersionUnits = 16;  // UTF-16 code units, terminator included
constexpr UINTN kBacklightLevelCount = 20;

struct IGD_OPREGION {
  UINT8 Signature[kIgdOpRegionSignatureSize];        // 0x000 no terminator
  UINT32 Size;                                       // 0x010 in KB
  UINT32 Version;                                    // 0x014
  UINT8 Reserved018[0x20];                           // 0x018
  UINT8 VbiosVersion[kIgdOpRegionVbiosVersionSize];  // 0x038 VBT bytes 0x4F..0x52
  UINT8 Reserved03C[0x1C];                           // 0x03C
  UINT32 Mailboxes;                                  // 0x058 mailboxes supported
  UINT8 Reserved05C[4];                              // 0x05C
  UINT32 PlatformConfig;                             // 0x060
  CHAR16 GopVersion[kGopVersionUnits];               // 0x064 with terminator
  UINT8 Reserved084[0x28C];                          // 0x084
  UINT32 BacklightBrightness;                        // 0x310
  UINT32 PanelFitting;                               // 0x314
  UINT32 CurrentBacklightLevel;                      // 0x318
  UINT16 BacklightLevelMap[kBacklightLevelCount];    // 0x31C
  UINT8 Reserved344[0x5A];                           // 0x344
  UINT32 PowerConservation;                          // 0x39E
  UINT8 Reserved3A2[4];                              // 0x3A2
  UINT32 PlatformEvents;                             // 0x3A6
  UINT8 Reserved3AA[0x56];                           // 0x3AA
  UINT8 Vbt[0x1C00];                                 // 0x400 to the end
} __attribute__((packed));

constexpr UINTN kIgdOpRegionSize = 8192;
constexpr UINTN kIgdOpRegionVbtSize = sizeof(IGD_OPREGION::Vbt);
static_assert(sizeof(IGD_OPREGION) == kIgdOpRegionSize, "IgdOpRegion is 8 KB");
static_assert(kIgdOpRegionVbtSize == 7168, "the VBT field runs from 0x400 to the end");
static_assert(offsetof(IGD_OPREGION, Signature) == 0x000, "layout");
static_assert(offsetof(IGD_OPREGION, Size) == 0x010, "layout");
static_assert(offsetof(IGD_OPREGION, Version) == 0x014, "layout");
static_assert(offsetof(IGD_OPREGION, VbiosVersion) == 0x038, "layout");
static_assert(offsetof(IGD_OPREGION, Mailboxes) == 0x058, "layout");
static_assert(offsetof(IGD_OPREGION, PlatformConfig) == 0x060, "layout");
static_assert(offsetof(IGD_OPREGION, GopVersion) == 0x064, "layout");
static_assert(sizeof(IGD_OPREGION::GopVersion) == 32, "layout");
static_assert(offsetof(IGD_OPREGION, BacklightBrightness) == 0x310, "layout");
static_assert(offsetof(IGD_OPREGION, PanelFitting) == 0x314, "layout");
static_assert(offsetof(IGD_OPREGION, CurrentBacklightLevel) == 0x318, "layout");
static_assert(offsetof(IGD_OPREGION, BacklightLevelMap) == 0x31C, "layout");
static_assert(offsetof(IGD_OPREGION, PowerConservation) == 0x39E, "layout");
static_assert(offsetof(IGD_OPREGION, PlatformEvents) == 0x3A6, "layout");
static_assert(offsetof(IGD_OPREGION, Vbt) == 0x400, "layout");

// Header values.
constexpr CHAR8 kIgdOpRegionSignature[kIgdOpRegionSignatureSize + 1] = "VexilGraphicsMem";
constexpr UINT32 kIgdOpRegionSizeKb = kIgdOpRegionSize / 1024;
constexpr UINT32 kIgdOpRegionVersion = 0x02000000;
constexpr UINT32 kIgdOpRegionMailboxes = 0x1F;  // mailboxes 1 to 5 present

// PlatformConfig bits.
constexpr UINT32 kPlatformConfigDriverReady = 1u << 1;       // set at creation
constexpr UINT32 kPlatformConfigExternalGraphics = 1u << 7;  // a display device off bus 0
constexpr UINT32 kPlatformConfigDetectionDone = 1u << 8;     // bit 7 is meaningful

// Backlight and panel defaults.
constexpr UINT32 kBacklightBrightnessFull = 0xFF;
constexpr UINT32 kPanelFittingDefault = 0x80000006;           // valid, stretched text and graphics
constexpr UINT32 kCurrentBacklightLevelDefault = 0x80000064;  // valid, 100 %
constexpr UINT8 kPowerConservationLevelMask = 0x1F;
constexpr UINT32 kPowerConservationShift = 1;

// The discrete device's OpRegion holds its PlatformConfig at the same offset.
constexpr UINTN kDiscreteOpRegionPlatformConfig = offsetof(IGD_OPREGION, PlatformConfig);
// Size of the discrete OpRegion when no device qualifies.
constexpr UINTN kDiscreteOpRegionDefaultSize = kIgdOpRegionSize;
