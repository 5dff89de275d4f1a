// The platform side of the graphics work, installed as the board asks: the legacy BIOS, the
// graphics output driver's version protocol, and the video ROM the legacy BIOS shadowed at
// 0xC0000. (The option ROMs reach the driver through PCI I/O: pci_protocols.h.)
#pragma once

#include <memory>

#include "host/firmware/gop_version.h"
#include "host/firmware/legacy_bios.h"

namespace sim {

class Platform;

struct GraphicsProtocols {
  std::unique_ptr<LegacyBios> legacy_bios;
  std::unique_ptr<GopVersion> gop_version;

  // Legacy BIOS, GOP version and the legacy video ROM, before the driver's entry point.
  void Install(Platform& platform);
};

// The graphics protocols of a platform (kept with its other platform protocols).
GraphicsProtocols& GraphicsProtocolsOf(Platform& platform);

}  // namespace sim
