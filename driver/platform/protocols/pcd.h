// PCD_PROTOCOL, the platform configuration database service of the DXE firmware this driver
// runs in; the driver calls only Get64. The slot order is the firmware's.
#pragma once

#include "driver/platform/uefi_base.h"

inline constexpr EFI_GUID kPcdProtocolGuid = {
    0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};

typedef VOID(EFIAPI* PCD_PROTOCOL_SET_SKU)(UINTN SkuId);
typedef UINT8(EFIAPI* PCD_PROTOCOL_GET8)(UINTN TokenNumber);
typedef UINT16(EFIAPI* PCD_PROTOCOL_GET16)(UINTN TokenNumber);
typedef UINT32(EFIAPI* PCD_PROTOCOL_GET32)(UINTN TokenNumber);
typedef UINT64(EFIAPI* PCD_PROTOCOL_GET64)(UINTN TokenNumber);

struct PCD_PROTOCOL {
  PCD_PROTOCOL_SET_SKU SetSku;
  PCD_PROTOCOL_GET8 Get8;
  PCD_PROTOCOL_GET16 Get16;
  PCD_PROTOCOL_GET32 Get32;
  PCD_PROTOCOL_GET64 Get64;
  // Further services (GetPtr, GetBool, GetSize, the Ex and Set families) follow in the
  // firmware's table; the driver does not call them.
  VOID* GetPtr;
  VOID* GetBool;
  VOID* GetSize;
};

// Token of the platform's default ACPI OEM table ID.
constexpr UINTN kPcdAcpiDefaultOemTableIdToken = 398;
