#include "driver/core/library_init.h"

#include "driver/core/hob_list.h"
#include "driver/core/timer_lib.h"
#include "driver/platform/base_lib.h"
#include "driver/platform/boot_script.h"
#include "driver/platform/debug_log.h"
#include "driver/platform/uefi_globals.h"

EFI_HANDLE gImageHandle = nullptr;
EFI_SYSTEM_TABLE* gST = nullptr;
EFI_BOOT_SERVICES* gBS = nullptr;
VOID* gDS = nullptr;

// The first entry with a matching GUID wins; before gST is set the answer is NULL.
VOID* FindConfigurationTable(const EFI_GUID* Guid) {
  if (gST == nullptr || gST->ConfigurationTable == nullptr) {
    return nullptr;
  }
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; ++Index) {
    if (CompareGuid(&gST->ConfigurationTable[Index].VendorGuid, Guid)) {
      return gST->ConfigurationTable[Index].VendorTable;
    }
  }
  return nullptr;
}

// Kept out of line: inlined, each of its fifteen callers would carry the boot-services call.
__attribute__((noinline)) EFI_STATUS LocateProtocolInterface(const EFI_GUID* Guid,
                                                             VOID** Interface) {
  *Interface = nullptr;
  return gBS->LocateProtocol(Guid, nullptr, Interface);
}

// Kept out of line for the same reason: a dozen callers.
__attribute__((noinline)) VOID FreePoolBuffer(VOID* Buffer) {
  gBS->FreePool(Buffer);
}

EFI_STATUS PlatformLibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  SetHobList(FindConfigurationTable(&kEfiHobListGuid));
  TimerLibInit();
  EFI_STATUS Status = BootScriptLibInit();
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugWarn, "no S3 boot-script service: %r\n", Status));
  }
  gDS = FindConfigurationTable(&kEfiDxeServicesTableGuid);
  return EFI_SUCCESS;
}

#if defined(SADXE_HOST_BUILD)
VOID ResetLibraryState(VOID) {
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gDS = nullptr;
}
#endif
