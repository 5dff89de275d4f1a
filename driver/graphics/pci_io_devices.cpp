#include "driver/graphics/pci_io_devices.h"

#include "driver/core/library_init.h"
#include "driver/platform/debug_log.h"
#include "driver/platform/pci_regs.h"
#include "driver/platform/uefi_globals.h"

EFI_STATUS VisitPciIoDevices(PciIoVisitor Visit, VOID* Context) {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  EFI_STATUS Status =
      gBS->LocateHandleBuffer(ByProtocol, &kEfiPciIoProtocolGuid, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugWarn, "no PCI I/O handles: %r\n", Status));
    return Status;
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    VOID* Interface = nullptr;
    EFI_STATUS HandleStatus =
        gBS->HandleProtocol(Handles[Index], &kEfiPciIoProtocolGuid, &Interface);
    if (HandleStatus != EFI_SUCCESS || Interface == nullptr) {
      DEBUG(
          (kDebugWarn, "PCI I/O handle %d skipped: %r\n", static_cast<INT32>(Index), HandleStatus));
      continue;
    }
    if (Visit(static_cast<EFI_PCI_IO_PROTOCOL*>(Interface), Context)) {
      break;
    }
  }
  FreePoolBuffer(Handles);
  return Status;
}

EFI_STATUS ReadPciHeader(EFI_PCI_IO_PROTOCOL* PciIo, UINT8* Header) {
  EFI_STATUS Status = PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 0, kPciHeaderDwords, Header);
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugWarn, "PCI I/O configuration read failed, function skipped: %r\n", Status));
  }
  return Status;
}

OptionRomImage PciIoRom(const EFI_PCI_IO_PROTOCOL* PciIo) {
  OptionRomImage Rom = {static_cast<const UINT8*>(PciIo->RomImage),
                        static_cast<UINTN>(PciIo->RomSize)};
  // Keeps the pair consistent: a missing image never carries a nonzero size.
  if (Rom.Base == nullptr) {
    Rom.Size = 0;
  }
  return Rom;
}
