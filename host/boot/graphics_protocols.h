// The platform side of the graphics work, installed as the board asks: the PCI I/O protocol of
// every function (with its option ROM), the legacy BIOS, the graphics output driver's version
// protocol, and the video ROM the legacy BIOS shadowed at 0xC0000.
#pragma once

#include <memory>

#include "host/firmware/gop_version.h"
#include "host/firmware/legacy_bios.h"
#include "host/firmware/pci_io.h"

namespace sim {

class Platform;

struct GraphicsProtocols {
  std::unique_ptr<PciIoDevices> pci_io;
  std::unique_ptr<LegacyBios> legacy_bios;
  std::unique_ptr<GopVersion> gop_version;

  // Legacy BIOS, GOP version and the legacy video ROM, before the driver's entry point.
  void Install(Platform& platform);
  // PCI I/O instances, once the bus is enumerated.
  void InstallPciIo(Platform& platform);
};

// The graphics protocols of a platform (kept with its other platform protocols).
GraphicsProtocols& GraphicsProtocolsOf(Platform& platform);

}  // namespace sim
