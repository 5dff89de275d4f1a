// The platform library start-up that the entry point runs first: the system table and boot
// services, the HOB list, the timer library, the S3 boot-script library, the DXE services table.
#pragma once

#include "driver/platform/uefi_system_table.h"

EFI_STATUS PlatformLibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// The first interface of protocol Guid, through the boot services; Interface is NULL until one is
// found. Returns the service's status.
EFI_STATUS LocateProtocolInterface(const EFI_GUID* Guid, VOID** Interface);

// Returns a pool buffer that the firmware handed out to the boot services.
VOID FreePoolBuffer(VOID* Buffer);

// A configuration-table entry of the system table, or NULL.
VOID* FindConfigurationTable(const EFI_GUID* Guid);

#if defined(SADXE_HOST_BUILD)
VOID ResetLibraryState(VOID);
#endif
