/*
 * Creates the ACPI-side services the board switches on and publishes them in the platform's DXE
 * environment.
 */
#include "host/boot/acpi_protocols.h"

#include "host/boot/platform.h"

namespace sim {

void AcpiProtocols::Install(Platform& platform) {
  const PlatformProtocolsSpec& spec = platform.board().protocols;
  DxeEnvironment& dxe = platform.dxe();
  if (spec.acpi_table) {
    acpi_tables = std::make_unique<AcpiTableService>(dxe);
    acpi_tables->Install();
  }
  // Has no board switch, unlike the other two, so firmware_volumes is non-null after every
  // Install.
  firmware_volumes = std::make_unique<FirmwareVolumes>(platform.board().firmware_volumes, dxe);
  firmware_volumes->Install();
  if (spec.pcd_oem_table_id) {
    pcd = std::make_unique<PcdProtocol>(dxe, *spec.pcd_oem_table_id);
    dxe.InstallProtocol(kPcdProtocolGuid, pcd->interface());
  }
}

}  // namespace sim
