/*
 * Allocates whole pages of ACPI NVS memory through the boot services and clears the bytes asked
 * for.
 */
#include "driver/core/acpi_nvs_memory.h"

#include "driver/platform/base_lib.h"
#include "driver/platform/uefi_globals.h"

namespace {
constexpr EFI_PHYSICAL_ADDRESS kBelow4Gb = 0xFFFFFFFFULL;
}  // namespace

VOID* AllocateAcpiNvsBelow4Gb(UINTN Size, EFI_STATUS* Status) {
  // AllocateMaxAddress reads this as the highest address allowed, then replaces it with the
  // block's base.
  EFI_PHYSICAL_ADDRESS Address = kBelow4Gb;
  *Status =
      gBS->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, EfiSizeToPages(Size), &Address);
  if (EFI_ERROR(*Status)) {
    return nullptr;
  }
  VOID* Block = reinterpret_cast<VOID*>(static_cast<UINTN>(Address));
  ZeroMem(Block, Size);
  return Block;
}
