/*
 * Holds the four protocol groups of a platform behind one private struct and forwards the
 * lifecycle steps to them. Install reaches every group, the PCI I/O step only the PCI group, and
 * the step after boot only the legacy-region group. The free accessors give the groups' own code a
 * way back to its state from a Platform.
 */
#include "host/boot/platform_protocols.h"

#include "host/boot/acpi_protocols.h"
#include "host/boot/graphics_protocols.h"
#include "host/boot/legacy_region_calls.h"
#include "host/boot/pci_protocols.h"
#include "host/boot/platform.h"

namespace sim {

struct PlatformProtocols::Members {
  AcpiProtocols acpi;                  // ACPI tables, firmware volumes, PCD
  PciProtocols pci;                    // PCI Express deferral, root-bridge I/O, PCI I/O
  LegacyRegionServices legacy_region;  // CPU arch, the board's Legacy Region 2 calls
  GraphicsProtocols graphics;          // legacy BIOS, GOP version, the legacy video ROM
};

PlatformProtocols::PlatformProtocols() : members_(std::make_unique<Members>()) {}
// Defined here because destroying the unique_ptr needs the complete Members type, which the header
// only declares.
PlatformProtocols::~PlatformProtocols() = default;

AcpiTableService* PlatformProtocols::acpi_tables() {
  // Null until Install has run, and afterwards too if the board has no ACPI table protocol.
  return members_->acpi.acpi_tables.get();
}
FirmwareVolumes* PlatformProtocols::firmware_volumes() {
  return members_->acpi.firmware_volumes.get();
}

void PlatformProtocols::Install(Platform& platform) {
  members_->acpi.Install(platform);
  members_->pci.Install(platform);
  members_->legacy_region.Install(platform);
  members_->graphics.Install(platform);
}

void PlatformProtocols::InstallPciIo(Platform& platform) {
  members_->pci.InstallPciIo(platform);
}

void PlatformProtocols::AfterBoot(Platform& platform) {
  members_->legacy_region.RunBoardLegacyRegionCalls(platform);
}

PciProtocols& PciProtocolsOf(Platform& platform) {
  // The reference points into the Platform's own storage and is valid only as long as that
  // Platform lives.
  return platform.protocols().members().pci;
}

LegacyRegionServices& LegacyRegionServicesOf(Platform& platform) {
  return platform.protocols().members().legacy_region;
}

GraphicsProtocols& GraphicsProtocolsOf(Platform& platform) {
  return platform.protocols().members().graphics;
}

}  // namespace sim
