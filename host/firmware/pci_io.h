// The PCI bus driver's view of the simulated machine: one EFI_PCI_IO_PROTOCOL per PCI function,
// each on its own handle, in bus/device/function order. Configuration reads reach the machine;
// a function's option ROM is copied into memory for RomImage, as a bus driver copies it out of
// the device's expansion ROM. The services reach the most recently built PciIoDevices.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "driver/platform/protocols/pci_io.h"
#include "host/firmware/dxe.h"
#include "host/machine/machine.h"

namespace sim {

class PciIoDevices {
 public:
  PciIoDevices(DxeEnvironment& dxe, Machine& machine);
  ~PciIoDevices();
  PciIoDevices(const PciIoDevices&) = delete;
  PciIoDevices& operator=(const PciIoDevices&) = delete;

  // Installs one instance per function present in the machine now.
  void Install();

  struct Device {
    PciLocation location;
    EFI_PCI_IO_PROTOCOL* protocol;  // in platform memory
    EFI_HANDLE handle;
  };
  const std::vector<Device>& devices() const { return devices_; }

  // Fault injection: Pci.Read or GetLocation of this function fails with EFI_DEVICE_ERROR.
  void FailConfigReads(PciLocation location) { failing_reads_.insert(location); }
  void FailLocation(PciLocation location) { failing_locations_.insert(location); }
  // Pci.Read calls that succeeded.
  size_t config_reads() const { return config_reads_; }

 private:
  static EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                   UINT32 Offset, UINTN Count, VOID* Buffer);
  static EFI_STATUS EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                    UINT32 Offset, UINTN Count, VOID* Buffer);
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus,
                                       UINTN* Device, UINTN* Function);
  const Device* Find(const EFI_PCI_IO_PROTOCOL* protocol) const;
  // The device of a configuration access whose arguments are sound (a known instance, a
  // buffer, a width of 1, 2 or 4 bytes, an aligned offset, all inside the 4 KB space); NULL
  // otherwise. *bytes receives the width in bytes.
  static const Device* CheckConfigAccess(const EFI_PCI_IO_PROTOCOL* protocol,
                                         EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                         UINTN count, const VOID* buffer, int* bytes);

  DxeEnvironment& dxe_;
  Machine& machine_;
  std::vector<Device> devices_;
  std::set<PciLocation> failing_reads_;
  std::set<PciLocation> failing_locations_;
  size_t config_reads_ = 0;
};

}  // namespace sim
