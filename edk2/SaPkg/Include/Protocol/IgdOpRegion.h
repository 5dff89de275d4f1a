/** @file
  The IGD OpRegion and the protocol through which sa-dxe publishes it when the integrated
  graphics device is enabled.

  8 KB of ACPI NVS memory below 4 GB, read by the operating system's graphics driver and the
  IGD's ACPI code at fixed offsets: packed, every offset checked below. The header and the
  backlight group are written while the driver starts; PlatformConfig, the VBT and the version
  fields are completed at End of DXE.
**/

#ifndef IGD_OPREGION_PROTOCOL_H_
#define IGD_OPREGION_PROTOCOL_H_

#define IGD_OPREGION_PROTOCOL_GUID                   \
  {                                                  \
    0x9E67AECF, 0x4FBB, 0x4C84, {                    \
      0x99, 0xA5, 0x10, 0x73, 0x40, 0x07, 0x6D, 0xB4 \
    }                                                \
  }

#define IGD_OPREGION_SIZE 8192

#pragma pack(1)

typedef struct {
  UINT8 Signature[16];                   ///< 0x000 no terminator
  UINT32 Size;                           ///< 0x010 in KB
  UINT32 Version;                        ///< 0x014
  UINT8 Reserved018[0x20];               ///< 0x018
  UINT8 VbiosVersion[4];                 ///< 0x038
  UINT8 Reserved03C[0x1C];               ///< 0x03C
  UINT32 Mailboxes;                      ///< 0x058 mailboxes supported
  UINT8 Reserved05C[4];                  ///< 0x05C
  UINT32 PlatformConfig;                 ///< 0x060
  CHAR16 GopVersion[16];                 ///< 0x064 terminated
  UINT8 Reserved084[0x28C];              ///< 0x084
  UINT32 BacklightBrightness;            ///< 0x310
  UINT32 PanelFitting;                   ///< 0x314
  UINT32 CurrentBacklightLevel;          ///< 0x318
  UINT16 BacklightLevelMap[20];          ///< 0x31C
  UINT8 Reserved344[0x5A];               ///< 0x344
  UINT32 PowerConservation;              ///< 0x39E
  UINT8 Reserved3A2[4];                  ///< 0x3A2
  UINT32 PlatformEvents;                 ///< 0x3A6
  UINT8 Reserved3AA[0x56];               ///< 0x3AA
  UINT8 Vbt[IGD_OPREGION_SIZE - 0x400];  ///< 0x400 to the end
} IGD_OPREGION;

#pragma pack()

STATIC_ASSERT(sizeof(IGD_OPREGION) == IGD_OPREGION_SIZE, "IgdOpRegion is 8 KB");
STATIC_ASSERT(OFFSET_OF(IGD_OPREGION, Size) == 0x010, "layout");
STATIC_ASSERT(OFFSET_OF(IGD_OPREGION, Version) == 0x014, "layout");
STATIC_ASSERT(OFFSET_OF(IGD_OPREGION, VbiosVersion) == 0x038, "layout");
STATIC_ASSERT(OFFSET_OF(IGD_OPREGION, Mailboxes) == 0x058, "layout");
STATIC_ASSERT(OFFSET_OF(IGD_OPREGION, PlatformConfig) == 0x060, "layout");
STATIC_ASSERT(OFFSET_OF(IGD_OPREGION, GopVersion) == 0x064, "layout");
STATIC_ASSERT(OFFSET_OF(IGD_OPREGION, BacklightBrightness) == 0x310, "layout");
STATIC_ASSERT(OFFSET_OF(IGD_OPREGION, PanelFitting) == 0x314, "layout");
STATIC_ASSERT(OFFSET_OF(IGD_OPREGION, CurrentBacklightLevel) == 0x318, "layout");
STATIC_ASSERT(OFFSET_OF(IGD_OPREGION, BacklightLevelMap) == 0x31C, "layout");
STATIC_ASSERT(OFFSET_OF(IGD_OPREGION, PowerConservation) == 0x39E, "layout");
STATIC_ASSERT(OFFSET_OF(IGD_OPREGION, PlatformEvents) == 0x3A6, "layout");
STATIC_ASSERT(OFFSET_OF(IGD_OPREGION, Vbt) == 0x400, "layout");

///
/// The interface installed under gIgdOpRegionProtocolGuid.
///
typedef struct {
  IGD_OPREGION* OpRegion;
} IGD_OPREGION_PROTOCOL;

extern EFI_GUID gIgdOpRegionProtocolGuid;

#endif
