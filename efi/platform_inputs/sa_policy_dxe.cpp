// A DXE driver that publishes the board's SaPolicy: the configuration-block table is copied into
// boot-services pool (with the buffers its blocks point at), and installed as the SaPolicy
// protocol on a new handle, as a platform's policy driver does before the System-Agent driver
// is dispatched.
#include "driver/core/policy.h"
#include "driver/platform/uefi_system_table.h"
#include "efi/platform_inputs/platform_inputs.h"

namespace {

VOID* CopyToPool(EFI_BOOT_SERVICES* BootServices, const uint8_t* Data, UINTN Size) {
  VOID* Copy = nullptr;
  if (EFI_ERROR(BootServices->AllocatePool(EfiBootServicesData, Size, &Copy))) {
    return nullptr;
  }
  __builtin_memcpy(Copy, Data, Size);
  return Copy;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI SaPolicyDxeEntry(EFI_HANDLE, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_BOOT_SERVICES* BootServices = SystemTable->BootServices;
  if (kPlatformPolicy.Table == nullptr) {
    return EFI_NOT_FOUND;
  }
  auto* Table = static_cast<UINT8*>(
      CopyToPool(BootServices, kPlatformPolicy.Table, kPlatformPolicy.TableSize));
  if (Table == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < kPlatformPolicy.FixupCount; ++Index) {
    const PlatformInputFixup& Fixup = kPlatformPolicy.Fixups[Index];
    VOID* Copy = CopyToPool(BootServices, Fixup.Data, Fixup.Size);
    if (Copy == nullptr || Fixup.Offset + 8 > kPlatformPolicy.TableSize) {
      return EFI_OUT_OF_RESOURCES;
    }
    const UINT64 Address = reinterpret_cast<UINTN>(Copy);
    __builtin_memcpy(Table + Fixup.Offset, &Address, 8);
  }
  EFI_HANDLE Handle = nullptr;
  return BootServices->InstallProtocolInterface(&Handle, &kSaPolicyProtocolGuid,
                                                EFI_NATIVE_INTERFACE, Table);
}
