// PI hand-off block (HOB) list headers, written from the public PI specification.
#pragma once

#include "driver/platform/uefi_base.h"

constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "HOB header layout");

// The phase hand-off information table: the first HOB of every list, kept by the PEI core.
struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  UINT32 BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;  // the address of the end HOB
};
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56, "hand-off HOB layout");
static_assert(__builtin_offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList) == 0x30,
              "hand-off HOB layout");

struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
  // The GUID's data follows.
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID extension HOB header layout");
