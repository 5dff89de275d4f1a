// The PCI functions as the PCI bus driver publishes them: one EFI_PCI_IO_PROTOCOL per function,
// visited in the order the firmware lists the handles.
#pragma once

#include "driver/graphics/option_rom.h"
#include "driver/platform/protocols/pci_io.h"
#include "driver/platform/uefi_base.h"

// Called for each function; returns TRUE to end the walk.
typedef BOOLEAN (*PciIoVisitor)(EFI_PCI_IO_PROTOCOL* PciIo, VOID* Context);

// Visits the PCI I/O instances until Visit returns TRUE. A handle whose protocol lookup fails is
// skipped. The handle buffer is freed. Returns the status of LocateHandleBuffer (nothing is
// visited when it fails).
EFI_STATUS VisitPciIoDevices(PciIoVisitor Visit, VOID* Context);

// The first 64 bytes of the function's configuration space.
EFI_STATUS ReadPciHeader(EFI_PCI_IO_PROTOCOL* PciIo, UINT8* Header);

// The function's option ROM image as the bus driver left it in memory (Base NULL without one).
OptionRomImage PciIoRom(const EFI_PCI_IO_PROTOCOL* PciIo);
