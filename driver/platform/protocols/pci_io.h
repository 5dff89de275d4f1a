// EFI_PCI_IO_PROTOCOL (UEFI specification): one instance per PCI function, installed by the PCI
// bus driver. The driver reads configuration space, asks for the location and takes the option
// ROM image the bus driver copied into memory.
#pragma once

#include <stddef.h>

#include "driver/platform/uefi_base.h"

inline constexpr EFI_GUID kEfiPciIoProtocolGuid = {
    0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}};

enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciIoWidthUint8 = 0,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32,
  EfiPciIoWidthUint64,
};

struct EFI_PCI_IO_PROTOCOL;
typedef EFI_STATUS(EFIAPI* EFI_PCI_IO_PROTOCOL_CONFIG)(EFI_PCI_IO_PROTOCOL* This,
                                                       EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       UINT32 Offset, UINTN Count, VOID* Buffer);
typedef EFI_STATUS(EFIAPI* EFI_PCI_IO_PROTOCOL_GET_LOCATION)(EFI_PCI_IO_PROTOCOL* This,
                                                             UINTN* SegmentNumber, UINTN* BusNumber,
                                                             UINTN* DeviceNumber,
                                                             UINTN* FunctionNumber);

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;
  EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

struct EFI_PCI_IO_PROTOCOL {
  // PollMem, PollIo, Mem.Read/Write, Io.Read/Write: not called by the driver.
  VOID* PollMem;
  VOID* PollIo;
  VOID* Mem[2];
  VOID* Io[2];
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  // CopyMem, Map, Unmap, AllocateBuffer, FreeBuffer, Flush: not called by the driver.
  VOID* CopyMem;
  VOID* Map;
  VOID* Unmap;
  VOID* AllocateBuffer;
  VOID* FreeBuffer;
  VOID* Flush;
  EFI_PCI_IO_PROTOCOL_GET_LOCATION GetLocation;
  // Attributes, GetBarAttributes, SetBarAttributes: not called by the driver.
  VOID* Attributes;
  VOID* GetBarAttributes;
  VOID* SetBarAttributes;
  // The option ROM image in memory and its size in bytes; NULL and 0 without a ROM.
  UINT64 RomSize;
  VOID* RomImage;
};
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 0x30, "PCI I/O protocol layout");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 0x70, "PCI I/O protocol layout");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 0x90, "PCI I/O protocol layout");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomImage) == 0x98, "PCI I/O protocol layout");
