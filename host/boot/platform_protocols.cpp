#include "host/boot/platform_protocols.h"

#include "driver/platform/protocols/pcie_deferral.h"
#include "host/boot/platform.h"

namespace sim {

struct PlatformProtocols::Members {
  PCIE_DEFERRAL_PROTOCOL deferral{};
};

PlatformProtocols::PlatformProtocols() : members_(std::make_unique<Members>()) {}
PlatformProtocols::~PlatformProtocols() = default;

void PlatformProtocols::Install(Platform& platform) {
  const PlatformProtocolsSpec& spec = platform.board().protocols;
  if (spec.pcie_deferral_port) {
    members_->deferral.Revision = 1;
    members_->deferral.DeferralPort = *spec.pcie_deferral_port;
    platform.dxe().InstallProtocol(kPcieDeferralProtocolGuid, &members_->deferral);
  }
}

void PlatformProtocols::AfterBoot(Platform& platform) { (void)platform; }

void ApplyBoardMachineSections(const Board& board, Machine& machine) {
  (void)board;
  (void)machine;
}

std::vector<PolicyBlock> BoardPolicyBlocks(const Board& board, DxeEnvironment& dxe) {
  (void)board;
  (void)dxe;
  return {};
}

}  // namespace sim
