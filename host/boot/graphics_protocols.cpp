/*
 * Creates the legacy BIOS and GOP version services the board switches on, publishes their
 * interfaces, and then writes the legacy video ROM.
 */
#include "host/boot/graphics_protocols.h"

#include "driver/platform/protocols/gop_version.h"
#include "driver/platform/protocols/legacy_bios.h"
#include "host/boot/platform.h"
#include "host/inputs/rom_images.h"

namespace sim {

void GraphicsProtocols::Install(Platform& platform) {
  const GraphicsBoard& spec = platform.board().graphics;
  DxeEnvironment& dxe = platform.dxe();
  if (spec.legacy_bios) {
    legacy_bios = std::make_unique<LegacyBios>(dxe);
    dxe.InstallProtocol(kEfiLegacyBiosProtocolGuid, legacy_bios->interface());
  }
  if (spec.gop_version) {
    gop_version = std::make_unique<GopVersion>(dxe, *spec.gop_version, spec.gop_version_status);
    dxe.InstallProtocol(kGopVersionProtocolGuid, gop_version->interface());
  }
  // Called whichever protocols were installed above; only the board is passed, so it does not
  // depend on the legacy_bios object.
  WriteLegacyVideoRom(platform.board());
}

}  // namespace sim
