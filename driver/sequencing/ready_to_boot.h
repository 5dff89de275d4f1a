// The Ready-to-Boot phase. When PCI enumeration complete handed the link configuration over to
// the owner of the deferral port, the hand-over byte is written once more just before the boot,
// so that an owner that started after the first write still gets it; and the host-bridge lock
// is checked a last time.
#pragma once

#include "driver/platform/uefi_base.h"

// Oldest system-table revision whose firmware signals Ready to Boot as an event group.
constexpr UINT32 kReadyToBootGroupRevision = 0x00020000;

// Registers ReadyToBootDeferralWrite on the Ready-to-Boot event group; does nothing on firmware
// older than kReadyToBootGroupRevision. A failed registration is logged.
VOID ArmReadyToBootDeferralWrite(VOID);

// Writes the hand-over byte to the deferral port and closes its own event.
VOID EFIAPI ReadyToBootDeferralWrite(EFI_EVENT Event, VOID* Context);

// Registers ReadyToBootLockCheck on the Ready-to-Boot event group (same revision rule).
VOID ArmReadyToBootLockCheck(VOID);

// Logs an error when the host-bridge lock bit still reads clear: the operating system would get
// a System Agent whose configuration anyone can rewrite. Closes its own event.
VOID EFIAPI ReadyToBootLockCheck(EFI_EVENT Event, VOID* Context);
