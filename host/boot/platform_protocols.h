// The platform protocols a board asks for (ACPI tables, firmware volumes, PCD, root-bridge I/O,
// CPU arch, PCI Express deferral), owned by the Platform, and the board sections that shape the
// machine and the policy beyond the core fields. Each subsystem's simulation adds its member and
// its step here (platform_protocols.cpp).
#pragma once

#include <memory>
#include <vector>

#include "driver/platform/uefi_base.h"
#include "host/board/board.h"
#include "host/firmware/dxe.h"
#include "host/machine/machine.h"

namespace sim {

class Platform;
class AcpiTableService;
class FirmwareVolumes;

struct PolicyBlock {
  EFI_GUID guid;
  std::vector<uint8_t> bytes;  // the whole block, header included (header filled by the caller)
};

class PlatformProtocols {
 public:
  PlatformProtocols();
  ~PlatformProtocols();
  // Installs the protocols the board asks for, before the driver's entry point.
  void Install(Platform& platform);
  // Installs the PCI I/O protocol of every function (the PCI bus driver's work, before PCI
  // enumeration complete).
  void InstallPciIo(Platform& platform);
  // Runs after Ready to Boot (board-requested service calls).
  void AfterBoot(Platform& platform);

  struct Members;
  Members& members() { return *members_; }
  // The ACPI table protocol (nullptr when the board has none) and the firmware volumes.
  AcpiTableService* acpi_tables();
  FirmwareVolumes* firmware_volumes();

 private:
  std::unique_ptr<Members> members_;
};

// Board sections that write further machine registers (memory decode registers, ...).
void ApplyBoardMachineSections(const Board& board, Machine& machine);
// Further configuration blocks of SaPolicy (SaMiscConfig, ...), with any memory they point to
// allocated from dxe.
std::vector<PolicyBlock> BoardPolicyBlocks(const Board& board, DxeEnvironment& dxe);

}  // namespace sim
