/*
 * Builds one simulated boot from a board and steps the driver through it. The constructor makes
 * the machine and boot script current, places the HOB list and policy in memory, and installs the
 * platform protocols, so the entry point finds its inputs ready. Boot then runs the entry point,
 * the PCI announcement and the two event groups in order. Because the current machine and boot
 * script are process-wide pointers, the most recently constructed Platform is the one in effect.
 */
#include "host/boot/platform.h"

#include "driver/platform/protocols/pci_enumeration_complete.h"
#include "driver/sequencing/driver_reset.h"
#include "driver/sequencing/entry_point.h"
#include "host/boot/board_machine.h"
#include "host/boot/platform_protocols.h"
#include "host/firmware/debug_log_host.h"
#include "host/firmware/guard_pages.h"
#include "host/inputs/hob_list.h"
#include "host/inputs/input_layouts.h"
#include "host/inputs/pool_copy.h"
#include "host/inputs/sa_policy.h"

namespace sim {

Platform::Platform(const Board& board) : board_(board) {
  ResetDriverState();
  ClearDebugLog();
  // The machine first: its host bridge gives the DRAM every allocation comes from, the system
  // table's included.
  SetCurrentMachine(&machine_);
  BuildMachine();
  dxe_ = std::make_unique<DxeEnvironment>();
  dxe_->set_revision(board_.protocols.system_table_revision);
  boot_script_.set_capacity(board_.protocols.boot_script_capacity);
  SetCurrentBootScript(board_.protocols.boot_script ? &boot_script_ : nullptr);
  protocols_ = std::make_unique<PlatformProtocols>();
  BuildHobList();
  BuildPolicy();
  InstallPlatformProtocols();
}

// Clears each global pointer only if it still refers to this object, since a Platform built later
// may have replaced it. This happens before the members are destroyed, so the pointers are not
// left dangling.
Platform::~Platform() {
  ReleaseGuardPages();
  if (CurrentMachine() == &machine_) {
    SetCurrentMachine(nullptr);
  }
  if (CurrentBootScript() == &boot_script_) {
    SetCurrentBootScript(nullptr);
  }
}

void Platform::BuildMachine() {
  BuildBoardMachine(board_, machine_);
}

void Platform::BuildHobList() {
  // The sim:: prefix is needed because the member function of the same name hides the free one.
  HobListImage image = sim::BuildHobList(board_);
  hob_list_ = board_.raw.hobs ? CopyBeforeGuardPage(*dxe_, image.bytes)
                              : CopyToPlatformPool(*dxe_, image.bytes);
  // The end of the list is an absolute address, so it can be set only once the copy has its final
  // place.
  SetEndOfHobList(image, hob_list_);
  if (image.sa_data_offset) {
    sa_data_hob_ = static_cast<uint8_t*>(hob_list_) + *image.sa_data_offset;
  }
  dxe_->InstallConfigurationTable(layout::kHobListGuid, hob_list_);
}

void Platform::BuildPolicy() {
  // Raw policy bytes win over a described policy. With neither, sa_policy_ stays null and no
  // policy protocol is installed.
  if (board_.raw.sa_policy) {
    sa_policy_ = CopyBeforeGuardPage(*dxe_, *board_.raw.sa_policy);
  } else if (board_.policy.present) {
    sa_policy_ = CopyToPlatformPool(*dxe_, BuildSaPolicyTable(board_.policy, *dxe_));
  } else {
    return;
  }
  dxe_->InstallProtocol(layout::ConfigBlockTable::kProtocolGuid, sa_policy_);
}

void Platform::InstallPlatformProtocols() {
  protocols_->Install(*this);
}

EFI_STATUS Platform::RunEntryPoint() {
  entry_status_ = _ModuleEntryPoint(dxe_->image_handle(), dxe_->system_table());
  return entry_status_;
}

void Platform::InstallPciEnumerationComplete() {
  if (pci_enumeration_installed_) {
    return;
  }
  // Set before the installs, so a call arriving from a notification they trigger returns at once.
  pci_enumeration_installed_ = true;
  // The PCI bus driver publishes the functions it enumerated before it announces completion.
  protocols_->InstallPciIo(*this);
  // The interface is null because this protocol carries no data; its appearance is the message.
  dxe_->InstallProtocol(kEfiPciEnumerationCompleteProtocolGuid, nullptr);
}

void Platform::SignalEndOfDxe() {
  dxe_->SignalEventGroup(kEfiEndOfDxeEventGroupGuid);
  // Closed after the End of DXE callbacks have been signalled and before Ready to Boot.
  boot_script_.Close();
}

void Platform::SignalReadyToBoot() {
  dxe_->SignalEventGroup(kEfiEventReadyToBootGuid);
}

EFI_STATUS Platform::Boot() {
  PciEnumerationTiming timing = board_.protocols.pci_enumeration;
  if (timing == PciEnumerationTiming::kBeforeEntryPoint) {
    InstallPciEnumerationComplete();
  }
  // The status is kept but does not stop the sequence: the events are signalled and the board's
  // calls run even when the driver returns an error. Any timing value other than the two tested
  // leaves PCI enumeration unannounced by Boot.
  RunEntryPoint();
  if (timing == PciEnumerationTiming::kAfterEntryPoint) {
    InstallPciEnumerationComplete();
  }
  SignalEndOfDxe();
  SignalReadyToBoot();
  protocols_->AfterBoot(*this);
  return entry_status_;
}

}  // namespace sim
