// The platform side of the ACPI work, installed as the board asks: the ACPI table protocol, the
// firmware volumes holding the SSDT and DMAR template files, and the PCD protocol with the OEM
// table ID.
#pragma once

#include <memory>

#include "host/firmware/acpi_table_service.h"
#include "host/firmware/firmware_volumes.h"
#include "host/firmware/pcd_protocol.h"

namespace sim {

class Platform;

struct AcpiProtocols {
  std::unique_ptr<AcpiTableService> acpi_tables;
  std::unique_ptr<FirmwareVolumes> firmware_volumes;
  std::unique_ptr<PcdProtocol> pcd;

  // Before the driver's entry point.
  void Install(Platform& platform);
};

}  // namespace sim
