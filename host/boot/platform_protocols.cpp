#include "host/boot/platform_protocols.h"

#include "driver/platform/protocols/pcie_deferral.h"
#include "host/board/graphics_board.h"
#include "host/board/memory_board.h"
#include "host/board/pcie_board.h"
#include "host/boot/graphics_protocols.h"
#include "host/boot/platform.h"
#include "host/boot/service_protocols.h"
#include "host/firmware/acpi_table_service.h"
#include "host/firmware/firmware_volumes.h"
#include "host/inputs/input_layouts.h"

namespace sim {

struct PlatformProtocols::Members {
  PCIE_DEFERRAL_PROTOCOL deferral{};
  std::unique_ptr<AcpiTableService> acpi_tables;
  std::unique_ptr<FirmwareVolumes> firmware_volumes;
  ServiceProtocols services;   // root-bridge I/O, CPU arch, PCD, legacy-region calls
  GraphicsProtocols graphics;  // PCI I/O, legacy BIOS, GOP version, the legacy video ROM
};

PlatformProtocols::PlatformProtocols() : members_(std::make_unique<Members>()) {}
PlatformProtocols::~PlatformProtocols() = default;

AcpiTableService* PlatformProtocols::acpi_tables() {
  return members_->acpi_tables.get();
}
FirmwareVolumes* PlatformProtocols::firmware_volumes() {
  return members_->firmware_volumes.get();
}

void PlatformProtocols::Install(Platform& platform) {
  const PlatformProtocolsSpec& spec = platform.board().protocols;
  if (spec.acpi_table) {
    members_->acpi_tables = std::make_unique<AcpiTableService>(platform.dxe());
    members_->acpi_tables->Install();
  }
  members_->firmware_volumes =
      std::make_unique<FirmwareVolumes>(platform.board().firmware_volumes, platform.dxe());
  members_->firmware_volumes->Install();
  if (spec.pcie_deferral_port) {
    members_->deferral.Revision = 1;
    members_->deferral.DeferralPort = *spec.pcie_deferral_port;
    platform.dxe().InstallProtocol(kPcieDeferralProtocolGuid, &members_->deferral);
  }
  members_->services.Install(platform);
  members_->graphics.Install(platform);
}

void PlatformProtocols::InstallPciIo(Platform& platform) {
  members_->graphics.InstallPciIo(platform);
}

void PlatformProtocols::AfterBoot(Platform& platform) {
  members_->services.RunBoardLegacyRegionCalls(platform);
}

ServiceProtocols& ServiceProtocolsOf(Platform& platform) {
  return platform.protocols().members().services;
}

GraphicsProtocols& GraphicsProtocolsOf(Platform& platform) {
  return platform.protocols().members().graphics;
}

void ApplyBoardMachineSections(const Board& board, Machine& machine) {
  // The host-bridge TOLUD register is the one source of TOLUD, also for boards built in code.
  MemoryConfig memory = board.memory;
  memory.tolud = board.host_bridge.tolud & 0xFFF00000;
  ApplyMemoryConfig(memory, machine);
  ApplyOptionRoms(board, machine);
  BuildPcieTopology(board, machine);
}

std::vector<PolicyBlock> BoardPolicyBlocks(const Board& board, DxeEnvironment& dxe) {
  std::vector<PolicyBlock> blocks;
  if (std::optional<PolicyBlock> misc = SaMiscConfigPolicyBlock(board, dxe)) {
    blocks.push_back(*misc);
  }
  if (std::optional<std::vector<uint8_t>> sg = SwitchableGraphicsConfigBlock(board)) {
    blocks.push_back(PolicyBlock{layout::SwitchableGraphicsConfig::kGuid, *sg});
  }
  return blocks;
}

}  // namespace sim
