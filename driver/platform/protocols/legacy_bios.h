// EFI_LEGACY_BIOS_PROTOCOL (compatibility support for legacy option ROMs): the driver only
// checks that it exists and calls FarCall86 to run a video ROM's initialisation code in real
// mode.
#pragma once

#include <stddef.h>

#include "driver/platform/uefi_base.h"

inline constexpr EFI_GUID kEfiLegacyBiosProtocolGuid = {
    0xDB9A1E3D, 0x45CB, 0x4ABB, {0x85, 0x3B, 0xE5, 0x38, 0x7F, 0xDB, 0x2E, 0x2D}};

// The real-mode register image handed to and returned from legacy code. The byte view names
// the low and high bytes of the four general registers.
struct EFI_IA32_BYTE_REGS {
  UINT8 AL, AH;
  UINT16 ReservedAX;
  UINT8 BL, BH;
  UINT16 ReservedBX;
  UINT8 CL, CH;
  UINT16 ReservedCX;
  UINT8 DL, DH;
  UINT16 ReservedDX;
};

struct EFI_IA32_DWORD_REGS {
  UINT32 EAX, EBX, ECX, EDX, ESI, EDI;
  UINT32 EFlags;
  UINT16 ES, CS, SS, DS, FS, GS;
  UINT32 EBP, ESP;
};
static_assert(sizeof(EFI_IA32_DWORD_REGS) == 48, "register set layout");

union EFI_IA32_REGISTER_SET {
  EFI_IA32_DWORD_REGS E;
  EFI_IA32_BYTE_REGS H;
};
static_assert(sizeof(EFI_IA32_REGISTER_SET) == 48, "register set layout");
static_assert(offsetof(EFI_IA32_BYTE_REGS, AH) == 1, "AH is the second byte of EAX");

struct EFI_LEGACY_BIOS_PROTOCOL;
// Calls Segment:Offset in real mode with Regs; Stack (StackSize bytes) is copied to the
// real-mode stack. Returns TRUE when the carry flag was set on return.
typedef BOOLEAN(EFIAPI* EFI_LEGACY_BIOS_FARCALL86)(EFI_LEGACY_BIOS_PROTOCOL* This, UINT16 Segment,
                                                   UINT16 Offset, EFI_IA32_REGISTER_SET* Regs,
                                                   VOID* Stack, UINTN StackSize);

struct EFI_LEGACY_BIOS_PROTOCOL {
  VOID* Int86;  // not called by the driver
  EFI_LEGACY_BIOS_FARCALL86 FarCall86;
  // CheckPciRom, InstallPciRom, LegacyBoot, UpdateKeyboardLedStatus, GetBbsInfo,
  // ShadowAllLegacyOproms, PrepareToBootEfi, GetLegacyRegion, CopyLegacyRegion,
  // BootUnconventionalDevice: not called by the driver.
  VOID* Other[10];
};
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, FarCall86) == 8, "legacy BIOS layout");
