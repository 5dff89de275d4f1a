/*
 * Publishes the PCI protocols in two stages: deferral and root-bridge I/O first, PCI I/O in a
 * separate later call.
 */
#include "host/boot/pci_protocols.h"

#include "host/boot/platform.h"

namespace sim {

void PciProtocols::Install(Platform& platform) {
  const PlatformProtocolsSpec& spec = platform.board().protocols;
  DxeEnvironment& dxe = platform.dxe();
  if (spec.pcie_deferral_port) {
    deferral.Revision = 1;
    deferral.DeferralPort = *spec.pcie_deferral_port;
    // The member's own address is published, so this struct must neither move nor die while the
    // driver can use it.
    dxe.InstallProtocol(kPcieDeferralProtocolGuid, &deferral);
  }
  if (spec.root_bridge_io) {
    root_bridge_io = std::make_unique<RootBridgeIo>(dxe, platform.machine());
    dxe.InstallProtocol(kEfiPciRootBridgeIoProtocolGuid, root_bridge_io->interface());
  }
}

void PciProtocols::InstallPciIo(Platform& platform) {
  // A repeated call keeps the existing instances.
  if (pci_io) {
    return;
  }
  pci_io = std::make_unique<PciIoDevices>(platform.dxe(), platform.machine());
  pci_io->Install();
}

}  // namespace sim
