// PI hand-off block (HOB) list headers, written from the public PI specification.
#pragma once

#include "driver/platform/uefi_base.h"

constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "HOB header layout");

struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
  // The GUID's data follows.
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID extension HOB header layout");
