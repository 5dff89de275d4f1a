// The platform protocols a board asks for, owned by the Platform, one group per concept: ACPI
// tables and firmware volumes (acpi_protocols.h), PCI and PCI Express (pci_protocols.h), the
// Legacy Region 2 services' platform side (legacy_region_calls.h), and graphics
// (graphics_protocols.h).
#pragma once

#include <memory>

namespace sim {

class Platform;
class AcpiTableService;
class FirmwareVolumes;

class PlatformProtocols {
 public:
  PlatformProtocols();
  ~PlatformProtocols();
  // Installs the protocols the board asks for, before the driver's entry point.
  void Install(Platform& platform);
  // Installs the PCI I/O protocol of every function (the PCI bus driver's work, before PCI
  // enumeration complete).
  void InstallPciIo(Platform& platform);
  // Runs after Ready to Boot (board-requested service calls).
  void AfterBoot(Platform& platform);

  struct Members;
  Members& members() { return *members_; }
  // The ACPI table protocol (nullptr when the board has none) and the firmware volumes.
  AcpiTableService* acpi_tables();
  FirmwareVolumes* firmware_volumes();

 private:
  std::unique_ptr<Members> members_;
};

}  // namespace sim
