#include "host/boot/platform.h"

#include <cstring>

#include "driver/platform/chipset_regs.h"
#include "driver/platform/protocols/pci_enumeration_complete.h"
#include "driver/sequencing/driver_reset.h"
#include "driver/sequencing/entry_point.h"
#include "host/board/pcie_board.h"
#include "host/boot/platform_protocols.h"
#include "host/firmware/debug_log_host.h"
#include "host/firmware/guard_pages.h"
#include "host/inputs/input_layouts.h"
#include "host/machine/register_models.h"

namespace sim {

namespace {

constexpr uint32_t kHostBridgeClassCode = 0x060000;

void SetIdentity(ConfigSpace& config, uint16_t vendor, uint16_t device, uint32_t class_code,
                 uint8_t header_type) {
  config.Set16(kPciVendorId, vendor);
  config.Set16(kPciDeviceId, device);
  config.Set8(kPciClassCode, static_cast<uint8_t>(class_code));
  config.Set16(kPciClassCode + 1, static_cast<uint16_t>(class_code >> 8));
  config.Set8(kPciHeaderType, header_type);
}

void BuildHostBridge(Machine& machine, const HostBridgeSpec& spec) {
  PciFunction& host_bridge = machine.AddFunction({0, 0, 0});
  ConfigSpace& config = host_bridge.config();
  SetIdentity(config, spec.vendor_id, spec.device_id, kHostBridgeClassCode, 0);
  config.Set32(kHostBridgeMchBar, static_cast<uint32_t>(spec.mchbar));
  config.Set32(kHostBridgeMchBarHigh, static_cast<uint32_t>(spec.mchbar >> 32));
  config.Set16(kHostBridgeGraphicsControl, spec.graphics_control);
  config.Set32(kHostBridgeDeviceEnable, spec.device_enable);
  config.Set32(kHostBridgePciExBar, spec.pciexbar);
  for (uint32_t i = 0; i < kHostBridgePamCount; ++i) {
    config.Set8(kHostBridgePam0 + i, spec.pam[i]);
  }
  config.Set8(kHostBridgeLock, spec.lock_register);
  config.Set32(kHostBridgeTolud, spec.tolud);
  config.Set32(kHostBridgeCapabilitiesA, spec.capabilities_a);
  ApplyStandardHeaderModel(host_bridge);
  ApplyHostBridgeModel(host_bridge);
}

void BuildPciFunction(Machine& machine, const PciFunctionSpec& spec) {
  PciFunction& function = machine.AddFunction(spec.location);
  ConfigSpace& config = function.config();
  SetIdentity(config, spec.vendor_id, spec.device_id, spec.class_code, spec.header_type);
  ApplyStandardHeaderModel(function);
  if (spec.location == PciLocation{0, 2, 0}) {
    ApplyIgdModel(function);
  }
  ApplyRegisterInits(config, spec.registers);
}

void BuildChipset(Machine& machine, const Board& board) {
  PciLocation lpc{0, 31, 0};
  if (board.chipset.lpc_device_id != 0 && machine.FindFunction(lpc) == nullptr) {
    PciFunction& function = machine.AddFunction(lpc);
    SetIdentity(function.config(), board.host_bridge.vendor_id, board.chipset.lpc_device_id,
                0x060100, 0);
  }
  for (const auto& [port_id, functions] : board.chipset.root_port_function_maps) {
    machine.private_registers().Write(static_cast<uint64_t>(port_id) << 16, 4, functions);
  }
}

void BuildMchBar(Machine& machine, const MchBarSpec& spec) {
  machine.mchbar().Write(kMchBarPackageCStateConfig, 1, spec.pkg_cstate_config_byte);
  machine.mchbar().Write(kMchBarGfxDmaRemapBase, 4, spec.gfx_dma_remap_base);
  machine.mchbar().Write(kMchBarDefaultDmaRemapBase, 4, spec.default_dma_remap_base);
  for (const auto& [offset, value] : spec.registers32) {
    machine.mchbar().Write(offset, 4, value);
  }
}

using layout::ConfigBlockHeader;
using layout::ConfigBlockTable;
using layout::Hob;

// Appends HOBs to a byte image of the list.
class HobListBuilder {
 public:
  HobListBuilder() {
    // The list starts with the phase hand-off HOB, as every PI HOB list does.
    std::vector<uint8_t> handoff(Hob::kHandoffSize, 0);
    Header(handoff.data(), Hob::kTypeHandoff, Hob::kHandoffSize);
    Append(handoff);
  }
  // Returns the offset of the HOB in the list.
  size_t AddGuidHob(const EFI_GUID& guid, const std::vector<uint8_t>& body) {
    size_t length = (body.size() + 7) & ~size_t{7};
    std::vector<uint8_t> hob(length, 0);
    std::memcpy(hob.data(), body.data(), body.size());
    Header(hob.data(), Hob::kTypeGuidExtension, static_cast<uint16_t>(length));
    std::memcpy(hob.data() + Hob::kGuid, &guid, sizeof(guid));
    size_t offset = bytes_.size();
    Append(hob);
    return offset;
  }
  // HOBs given as bytes, appended as they are.
  void AddRaw(const std::vector<uint8_t>& hobs) { Append(hobs); }
  std::vector<uint8_t> Finish() {
    end_offset_ = bytes_.size();
    std::vector<uint8_t> end(Hob::kEndOfListSize, 0);
    Header(end.data(), Hob::kTypeEndOfList, Hob::kEndOfListSize);
    Append(end);
    return bytes_;
  }
  // Once the list is in memory at List: the hand-off HOB points at the end HOB, as the PEI core
  // keeps it.
  void SetEndOfHobList(void* list) const {
    uint64_t end = reinterpret_cast<uint64_t>(list) + end_offset_;
    std::memcpy(static_cast<uint8_t*>(list) + Hob::kHandoffEndOfHobList, &end, sizeof(end));
  }

 private:
  static void Header(uint8_t* hob, uint16_t type, uint16_t length) {
    std::memcpy(hob + Hob::kType, &type, 2);
    std::memcpy(hob + Hob::kLength, &length, 2);
  }
  void Append(const std::vector<uint8_t>& hob) {
    bytes_.insert(bytes_.end(), hob.begin(), hob.end());
  }
  std::vector<uint8_t> bytes_;
  size_t end_offset_ = 0;
};

std::vector<uint8_t> SaDataHobBody(const SaDataHobSpec& spec) {
  using layout::SaDataHob;
  std::vector<uint8_t> hob(SaDataHob::kSize, 0);
  hob[SaDataHob::kDeferPcieInit] = spec.defer_pcie_init;
  std::memcpy(&hob[SaDataHob::kSgMode], &spec.sg_mode, 4);
  hob[SaDataHob::kSgRootPortNumber] = spec.sg_root_port_number;
  for (size_t i = 0; i < spec.sg_port_info.size(); ++i) {
    std::memcpy(&hob[SaDataHob::kSgPortInfo + i * SaDataHob::kSgPortInfoSize],
                spec.sg_port_info[i].data(), SaDataHob::kSgPortInfoSize);
  }
  std::memcpy(&hob[SaDataHob::kSgGpioSupport], &spec.sg_gpio_support, 2);
  std::memcpy(&hob[SaDataHob::kSgSubsystemId], &spec.sg_subsystem_id, 2);
  hob[SaDataHob::kIgdAcpiFlags] = spec.igd_acpi_flags;
  hob[SaDataHob::kDmaRemapDisable] = spec.dma_remap_disable;
  hob[SaDataHob::kX2ApicOptOut] = spec.x2apic_opt_out;
  hob[SaDataHob::kDmaControlOptIn] = spec.dma_control_opt_in;
  hob[SaDataHob::kInterruptRemapSupport] = spec.interrupt_remap_support;
  for (size_t i = 0; i < 3; ++i) {
    hob[SaDataHob::kPegAcpiFlags + i] = spec.peg_acpi_flags[i];
    hob[SaDataHob::kMaxPayloadLimit + i] = spec.max_payload_limit[i];
  }
  return hob;
}

uint32_t PackedLocation(const PciLocation& location, uint32_t bus_shift, uint32_t device_shift,
                        uint32_t function_shift) {
  using layout::IoApicHpetHob;
  return (static_cast<uint32_t>(location.bus) & IoApicHpetHob::kBusMask) << bus_shift |
         (static_cast<uint32_t>(location.device) & IoApicHpetHob::kDeviceMask) << device_shift |
         (static_cast<uint32_t>(location.function) & IoApicHpetHob::kFunctionMask)
             << function_shift;
}

std::vector<uint8_t> IoApicHpetHobBody(const IoApicHpetHobSpec& spec) {
  using layout::IoApicHpetHob;
  std::vector<uint8_t> hob(IoApicHpetHob::kSize, 0);
  uint32_t locations =
      PackedLocation(spec.ioapic, IoApicHpetHob::kIoApicBusShift, IoApicHpetHob::kIoApicDeviceShift,
                     IoApicHpetHob::kIoApicFunctionShift) |
      PackedLocation(spec.hpet, IoApicHpetHob::kHpetBusShift, IoApicHpetHob::kHpetDeviceShift,
                     IoApicHpetHob::kHpetFunctionShift);
  std::memcpy(&hob[IoApicHpetHob::kLocations], &locations, 4);
  return hob;
}

// Appends one configuration block (header + fields) to a policy table image.
void AppendBlock(std::vector<uint8_t>* table, const EFI_GUID& guid,
                 const std::vector<uint8_t>& block) {
  std::vector<uint8_t> bytes = block;
  uint16_t size = static_cast<uint16_t>(bytes.size());
  uint16_t type = Hob::kTypeGuidExtension;
  std::memcpy(&bytes[Hob::kType], &type, 2);
  std::memcpy(&bytes[ConfigBlockHeader::kBlockSize], &size, 2);
  std::memcpy(&bytes[ConfigBlockHeader::kBlockGuid], &guid, sizeof(guid));
  table->insert(table->end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> GraphicsConfigBlock(const GraphicsConfigSpec& spec) {
  using layout::GraphicsConfig;
  std::vector<uint8_t> block(GraphicsConfig::kSize, 0);
  block[GraphicsConfig::kBacklightControlMode] = spec.backlight_control_mode;
  block[GraphicsConfig::kPanelType] = spec.panel_type;
  block[GraphicsConfig::kAlsEnable] = spec.als_enable;
  block[GraphicsConfig::kDisplayPipeCount] = spec.display_pipe_count;
  block[GraphicsConfig::kPanelScaling] = spec.panel_scaling;
  block[GraphicsConfig::kPowerConservation] = spec.power_conservation_level;
  return block;
}

std::vector<uint8_t> PcieConfigBlock(const PcieConfigSpec& spec) {
  using layout::PcieConfig;
  std::vector<uint8_t> block(PcieConfig::kSize, 0);
  for (size_t i = 0; i < 3; ++i) {
    block[PcieConfig::kAspmMode + i] = spec.aspm_mode[i];
    block[PcieConfig::kAspmL0s + i] = spec.aspm_l0s[i];
    uint8_t* record = &block[PcieConfig::kPegPowerMgmt + i * PcieConfig::kPegPowerMgmtSize];
    record[PcieConfig::kObffEnable] = spec.peg_power_mgmt[i].obff_enable;
    record[PcieConfig::kLtrEnable] = spec.peg_power_mgmt[i].ltr_enable;
  }
  return block;
}

void* CopyToArena(DxeEnvironment& dxe, const std::vector<uint8_t>& bytes) {
  void* memory = dxe.AllocatePool(EfiBootServicesData, bytes.size(), Owner::kPlatform);
  std::memcpy(memory, bytes.data(), bytes.size());
  return memory;
}

}  // namespace

Platform::Platform(const Board& board) : board_(board) {
  ResetDriverState();
  ClearDebugLog();
  dxe_ = std::make_unique<DxeEnvironment>();
  dxe_->set_revision(board_.protocols.system_table_revision);
  SetCurrentMachine(&machine_);
  boot_script_.set_capacity(board_.protocols.boot_script_capacity);
  SetCurrentBootScript(board_.protocols.boot_script ? &boot_script_ : nullptr);
  protocols_ = std::make_unique<PlatformProtocols>();
  BuildMachine();
  BuildHobList();
  BuildPolicy();
  InstallPlatformProtocols();
}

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
  machine_.cpuid_leaf1()[0] = board_.cpu.signature;
  machine_.msrs() = board_.cpu.msrs;
  BuildHostBridge(machine_, board_.host_bridge);
  for (const PciFunctionSpec& spec : board_.pci) {
    BuildPciFunction(machine_, spec);
  }
  BuildChipset(machine_, board_);
  BuildMchBar(machine_, board_.mchbar);
  machine_.ioapic_registers()[kIoApicIdRegisterIndex] = static_cast<uint32_t>(board_.ioapic_id)
                                                        << kIoApicIdShift;
  ApplyBoardMachineSections(board_, machine_);
  machine_.CapturePowerOnState();
}

void Platform::BuildHobList() {
  HobListBuilder builder;
  size_t sa_data_offset = SIZE_MAX;
  if (board_.sa_data_hob.present) {
    sa_data_offset =
        builder.AddGuidHob(layout::SaDataHob::kGuid, SaDataHobBody(board_.sa_data_hob));
  }
  if (board_.ioapic_hpet_hob.present) {
    builder.AddGuidHob(layout::IoApicHpetHob::kGuid, IoApicHpetHobBody(board_.ioapic_hpet_hob));
  }
  if (std::optional<std::vector<uint8_t>> legacy_boot = LegacyBootHobBody(board_)) {
    builder.AddGuidHob(layout::LegacyBootHob::kGuid, *legacy_boot);
  }
  if (board_.protocols.timer_calibration_hob) {
    builder.AddGuidHob(layout::TimerCalibrationHob::kGuid, std::vector<uint8_t>(32, 0));
  }
  if (board_.raw.hobs) {
    builder.AddRaw(*board_.raw.hobs);
  }
  std::vector<uint8_t> list = builder.Finish();
  hob_list_ = board_.raw.hobs ? CopyBeforeGuardPage(*dxe_, list) : CopyToArena(*dxe_, list);
  builder.SetEndOfHobList(hob_list_);
  if (sa_data_offset != SIZE_MAX) {
    sa_data_hob_ = static_cast<uint8_t*>(hob_list_) + sa_data_offset;
  }
  dxe_->InstallConfigurationTable(layout::kHobListGuid, hob_list_);
}

void Platform::BuildPolicy() {
  if (board_.raw.sa_policy) {
    sa_policy_ = CopyBeforeGuardPage(*dxe_, *board_.raw.sa_policy);
    dxe_->InstallProtocol(ConfigBlockTable::kProtocolGuid, sa_policy_);
    return;
  }
  if (!board_.policy.present) {
    return;
  }
  std::vector<uint8_t> table(ConfigBlockTable::kFirstBlock, 0);
  uint16_t count = 0;
  if (board_.policy.graphics.present) {
    std::vector<uint8_t> graphics = GraphicsConfigBlock(board_.policy.graphics);
    AddGraphicsConfigFields(board_, *dxe_, &graphics);
    AppendBlock(&table, layout::GraphicsConfig::kGuid, graphics);
    ++count;
  }
  if (board_.policy.pcie.present) {
    std::vector<uint8_t> pcie = PcieConfigBlock(board_.policy.pcie);
    FillPcieLinkPolicy(board_.policy.pcie, *dxe_, &pcie);
    AppendBlock(&table, layout::PcieConfig::kGuid, pcie);
    ++count;
  }
  for (const PolicyBlock& block : BoardPolicyBlocks(board_, *dxe_)) {
    AppendBlock(&table, block.guid, block.bytes);
    ++count;
  }
  uint16_t size = static_cast<uint16_t>(table.size());
  std::memcpy(&table[ConfigBlockTable::kTableSize], &size, 2);
  std::memcpy(&table[ConfigBlockTable::kNumberOfBlocks], &count, 2);
  sa_policy_ = CopyToArena(*dxe_, table);
  dxe_->InstallProtocol(ConfigBlockTable::kProtocolGuid, sa_policy_);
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
  pci_enumeration_installed_ = true;
  // The PCI bus driver publishes the functions it enumerated before it announces completion.
  protocols_->InstallPciIo(*this);
  dxe_->InstallProtocol(kEfiPciEnumerationCompleteProtocolGuid, nullptr);
}

void Platform::SignalEndOfDxe() {
  dxe_->SignalEventGroup(kEfiEndOfDxeEventGroupGuid);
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
