// One simulated boot: the machine, the DXE environment, the boot script and the platform
// protocols, all built from a board, and the lifecycle that runs the driver on them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/platform/uefi_base.h"
#include "host/board/board.h"
#include "host/firmware/boot_script_recorder.h"
#include "host/firmware/dxe.h"
#include "host/machine/machine.h"

namespace sim {

class PlatformProtocols;

class Platform {
 public:
  // Builds the machine and the firmware inputs of the board (HOB list, SaPolicy, firmware
  // volumes, protocols) and makes them current. Resets the driver's module-wide state.
  explicit Platform(const Board& board);
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  const Board& board() const { return board_; }
  Machine& machine() { return machine_; }
  DxeEnvironment& dxe() { return *dxe_; }
  BootScriptRecorder& boot_script() { return boot_script_; }

  // Where the platform put the driver's inputs (nullptr when the board has none).
  void* hob_list() const { return hob_list_; }
  void* sa_data_hob() const { return sa_data_hob_; }
  void* sa_policy() const { return sa_policy_; }

  // Lifecycle steps; Boot() runs them all in order.
  EFI_STATUS RunEntryPoint();
  void InstallPciEnumerationComplete();
  void SignalEndOfDxe();
  void SignalReadyToBoot();
  // Entry point (with PCI enumeration complete before or after it, as the board says),
  // End of DXE, Ready to Boot.
  EFI_STATUS Boot();

  EFI_STATUS entry_status() const { return entry_status_; }
  // The platform protocols of this boot (ACPI tables, firmware volumes, ...).
  PlatformProtocols& protocols() { return *protocols_; }

 private:
  void BuildMachine();
  void BuildHobList();
  void BuildPolicy();
  void InstallPlatformProtocols();

  Board board_;
  Machine machine_;
  std::unique_ptr<DxeEnvironment> dxe_;
  std::unique_ptr<PlatformProtocols> protocols_;
  BootScriptRecorder boot_script_;
  void* hob_list_ = nullptr;
  void* sa_data_hob_ = nullptr;
  void* sa_policy_ = nullptr;
  EFI_STATUS entry_status_ = EFI_SUCCESS;
  bool pci_enumeration_installed_ = false;
};

}  // namespace sim
