// EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL (UEFI specification).
#pragma once

#include "driver/platform/uefi_base.h"

inline constexpr EFI_GUID kEfiPciRootBridgeIoProtocolGuid = {
    0x2F707EBB, 0x4A1A, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciWidthUint8 = 0,
  EfiPciWidthUint16,
  EfiPciWidthUint32,
  EfiPciWidthUint64,
};

// Configuration address: register in bits 7:0, function 15:8, device 23:16, bus 31:24,
// extended register in 63:32.
constexpr UINT64 EfiPciAddress(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  // Fields are not masked, so Register must stay below 0x100 or it spills into the function
  // number. Bus 0, device 31, function 3, register 0x40 gives 0x1F0340.
  return (static_cast<UINT64>(Bus) << 24) | (static_cast<UINT64>(Device) << 16) |
         (static_cast<UINT64>(Function) << 8) | Register;
}

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;
typedef EFI_STATUS(EFIAPI* EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM)(
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
    UINT64 Address, UINTN Count, VOID* Buffer);
// Repeats a read until (value & Mask) == Value or Delay, counted in 100 ns units, runs out; Result
// receives the last value read.
typedef EFI_STATUS(EFIAPI* EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM)(
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
    UINT64 Address, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64* Result);

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Write;
};

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  EFI_HANDLE ParentHandle;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM PollMem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM PollIo;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Pci;
  // CopyMem, Map, Unmap, AllocateBuffer, FreeBuffer, Flush, GetAttributes, SetAttributes,
  // Configuration: not called by the driver.
  VOID* CopyMem;
  // The untyped slots keep SegmentNumber at its place in the firmware's table, so none may be
  // dropped.
  VOID* Map;
  VOID* Unmap;
  VOID* AllocateBuffer;
  VOID* FreeBuffer;
  VOID* Flush;
  VOID* GetAttributes;
  VOID* SetAttributes;
  VOID* Configuration;
  UINT32 SegmentNumber;
};
