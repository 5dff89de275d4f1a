// EFI_CPU_ARCH_PROTOCOL (PI specification, volume 2).
#pragma once

#include "driver/platform/uefi_base.h"

inline constexpr EFI_GUID kEfiCpuArchProtocolGuid = {
    0x26BACCB1, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

struct EFI_CPU_ARCH_PROTOCOL;
typedef EFI_STATUS(EFIAPI* EFI_CPU_SET_MEMORY_ATTRIBUTES)(EFI_CPU_ARCH_PROTOCOL* This,
                                                          EFI_PHYSICAL_ADDRESS BaseAddress,
                                                          UINT64 Length, UINT64 Attributes);

struct EFI_CPU_ARCH_PROTOCOL {
  // These seven untyped pointers hold their slots: 7 * 8 bytes put SetMemoryAttributes at offset
  // 0x38.
  VOID* FlushDataCache;
  VOID* EnableInterrupt;
  VOID* DisableInterrupt;
  VOID* GetInterruptState;
  VOID* Init;
  VOID* RegisterInterruptHandler;
  VOID* GetTimerValue;
  EFI_CPU_SET_MEMORY_ATTRIBUTES SetMemoryAttributes;
  UINT32 NumberOfTimers;
  UINT32 DmaBufferAlignment;
};
