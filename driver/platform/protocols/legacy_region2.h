// EFI_LEGACY_REGION2_PROTOCOL (PI specification, volume 5): controls the shadow RAM of the
// legacy BIOS area 0xC0000-0xFFFFF.
#pragma once

#include "driver/platform/uefi_base.h"

inline constexpr EFI_GUID kEfiLegacyRegion2ProtocolGuid = {
    0x70101EAF, 0x0085, 0x440C, {0xB3, 0x56, 0x8E, 0xE3, 0x6F, 0xEF, 0x24, 0xF0}};

struct EFI_LEGACY_REGION_DESCRIPTOR {
  UINT32 Start;
  UINT32 Length;
  UINT32 Attribute;
  UINT32 Granularity;
};

struct EFI_LEGACY_REGION2_PROTOCOL;
// Controls reads only, while Lock and UnLock govern writes. On is passed by address although it is
// an input.
typedef EFI_STATUS(EFIAPI* EFI_LEGACY_REGION2_DECODE)(EFI_LEGACY_REGION2_PROTOCOL* This,
                                                      UINT32 Start, UINT32 Length,
                                                      UINT32* Granularity, BOOLEAN* On);
typedef EFI_STATUS(EFIAPI* EFI_LEGACY_REGION2_LOCK)(EFI_LEGACY_REGION2_PROTOCOL* This, UINT32 Start,
                                                    UINT32 Length, UINT32* Granularity);
// Unlike Lock, this write protection cannot be undone by UnLock before the next reset.
typedef EFI_STATUS(EFIAPI* EFI_LEGACY_REGION2_BOOT_LOCK)(EFI_LEGACY_REGION2_PROTOCOL* This,
                                                         UINT32 Start, UINT32 Length,
                                                         UINT32* Granularity);
typedef EFI_STATUS(EFIAPI* EFI_LEGACY_REGION2_UNLOCK)(EFI_LEGACY_REGION2_PROTOCOL* This,
                                                      UINT32 Start, UINT32 Length,
                                                      UINT32* Granularity);
typedef EFI_STATUS(EFIAPI* EFI_LEGACY_REGION_GET_INFO)(EFI_LEGACY_REGION2_PROTOCOL* This,
                                                       UINT32* DescriptorCount,
                                                       EFI_LEGACY_REGION_DESCRIPTOR** Descriptor);

struct EFI_LEGACY_REGION2_PROTOCOL {
  EFI_LEGACY_REGION2_DECODE Decode;
  EFI_LEGACY_REGION2_LOCK Lock;
  EFI_LEGACY_REGION2_BOOT_LOCK BootLock;
  EFI_LEGACY_REGION2_UNLOCK UnLock;
  EFI_LEGACY_REGION_GET_INFO GetInfo;
};
