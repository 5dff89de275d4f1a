// The PCI and PCI Express side of the platform, installed as the board asks: the root-bridge
// I/O protocol, the PCI Express deferral protocol (with its port), and, once the bus is
// enumerated, the PCI I/O protocol of every function (with its option ROM).
#pragma once

#include <memory>

#include "driver/platform/protocols/pcie_deferral.h"
#include "host/firmware/pci_io.h"
#include "host/firmware/root_bridge_io.h"

namespace sim {

class Platform;

struct PciProtocols {
  PCIE_DEFERRAL_PROTOCOL deferral{};
  std::unique_ptr<RootBridgeIo> root_bridge_io;
  std::unique_ptr<PciIoDevices> pci_io;

  // The deferral protocol and root-bridge I/O, before the driver's entry point.
  void Install(Platform& platform);
  // PCI I/O instances (the PCI bus driver's work, before PCI enumeration complete).
  void InstallPciIo(Platform& platform);
};

// The PCI protocols of a platform (kept with its other platform protocols).
PciProtocols& PciProtocolsOf(Platform& platform);

}  // namespace sim
