#include "host/machine/pcie_topology.h"

#include <memory>

#include "host/machine/register_models.h"

namespace sim {

namespace {

// Configuration header.
constexpr uint32_t kVendorId = 0x00;
constexpr uint32_t kDeviceId = 0x02;
constexpr uint32_t kStatus = 0x06;
constexpr uint16_t kStatusCapList = 0x0010;
constexpr uint32_t kRevisionId = 0x08;
constexpr uint32_t kClassCode = 0x09;
constexpr uint32_t kHeaderType = 0x0E;
constexpr uint8_t kHeaderTypeBridge = 0x01;
constexpr uint8_t kHeaderTypeMultiFunction = 0x80;
constexpr uint32_t kBusNumbers = 0x18;
constexpr uint32_t kCapabilityPointer = 0x34;
constexpr uint32_t kHeaderEnd = 0x40;

// Capability IDs and the layout of the chains this model builds. The PEG root ports carry
// their PCI Express capability at 0xA0; other functions at 0x70, behind a power-management
// capability, so that a walk has to follow the list.
constexpr uint8_t kCapIdPowerManagement = 0x01;
constexpr uint8_t kCapIdMsi = 0x05;
constexpr uint8_t kCapIdExp = 0x10;
constexpr uint32_t kMaxCapabilities = 48;
constexpr uint32_t kRootPortPm = 0x80;
constexpr uint32_t kRootPortMsi = 0x90;
constexpr uint32_t kRootPortExp = 0xA0;
constexpr uint32_t kFunctionPm = 0x40;
constexpr uint32_t kFunctionExp = 0x70;
constexpr uint32_t kFunctionMsi = 0xB0;

// PCI Express capability registers (offsets from the capability).
constexpr uint32_t kExpFlags = 0x02;
constexpr uint16_t kExpFlagsVersion2 = 0x0002;
constexpr uint16_t kExpFlagsTypeShift = 4;
constexpr uint16_t kExpFlagsSlot = 0x0100;
constexpr uint32_t kExpDevCap = 0x04;
constexpr uint32_t kExpDevCapExtTag = 0x20;
constexpr uint32_t kExpDevCapL0sAcceptableShift = 6;
constexpr uint32_t kExpDevCapL1AcceptableShift = 9;
constexpr uint32_t kExpDevCtl = 0x08;
constexpr uint16_t kExpDevCtlWritable = 0x7EFF;  // all but the extended-tag enable
constexpr uint16_t kExpDevCtlExtTag = 0x0100;
constexpr uint16_t kExpDevCtlReset = 0x2810;  // 512-byte read requests, relaxed ordering, no snoop
constexpr uint32_t kExpLinkCap = 0x0C;
constexpr uint32_t kExpLinkCapSpeed8GT = 0x3;
constexpr uint32_t kExpLinkCapWidthX16 = 16u << 4;
constexpr uint32_t kExpLinkCapAspmShift = 10;
constexpr uint32_t kExpLinkCapAspm = 0x0C00;
constexpr uint32_t kExpLinkCapL0sExitShift = 12;
constexpr uint32_t kExpLinkCapL1ExitShift = 15;
constexpr uint32_t kExpLinkCapOptionality = 1u << 22;
constexpr uint32_t kExpLinkCapPortShift = 24;
constexpr uint32_t kExpLinkControl = 0x10;
// ASPM control, read completion boundary, common clock, extended synch, clock power management,
// autonomous width disable, bandwidth interrupts; Link Disable and Retrain Link only on ports.
constexpr uint16_t kExpLinkControlWritable = 0x0FCB;
constexpr uint16_t kExpLinkControlPortWritable = 0x0030;
constexpr uint8_t kExpLinkControlRetrain = 0x20;
constexpr uint32_t kExpLinkStatus = 0x12;
constexpr uint16_t kExpLinkStatusSpeedWidth = 0x0103;  // 8 GT/s, x16
constexpr uint16_t kExpLinkStatusTraining = 0x0800;
constexpr uint16_t kExpLinkStatusSlotClock = 0x1000;
constexpr uint16_t kExpLinkStatusLinkActive = 0x2000;
constexpr uint32_t kExpSlotCap = 0x14;
constexpr uint32_t kExpSlotControl = 0x18;
constexpr uint32_t kExpDevCap2 = 0x24;
constexpr uint32_t kExpDevCap2Ltr = 1u << 11;
constexpr uint32_t kExpDevCap2Obff = 3u << 18;  // message and WAKE# signalling
constexpr uint32_t kExpDevCtl2 = 0x28;
// Completion timeout, ARI, atomics, IDO, 10-bit tags; LTR and OBFF only where supported.
constexpr uint16_t kExpDevCtl2Writable = 0x13FF;
constexpr uint16_t kExpDevCtl2Ltr = 0x0400;
constexpr uint16_t kExpDevCtl2Obff = 0x6000;
constexpr uint32_t kExpSize = 0x3C;

// Extended capabilities: an error-reporting header at 0x100, the LTR capability behind it.
constexpr uint32_t kExtStart = 0x100;
constexpr uint16_t kExtIdAer = 0x0001;
constexpr uint16_t kExtIdLtr = 0x0018;
constexpr uint32_t kExtAer = 0x100;
constexpr uint32_t kExtLtr = 0x148;
constexpr uint32_t kExtVersion1 = 0x1;
constexpr uint32_t kLtrMaxSnoop = 0x04;
constexpr uint32_t kLtrMaxNoSnoop = 0x06;
constexpr uint16_t kLtrLatencyWritable = 0x1FFF;  // bits 15:13 reserved
constexpr uint32_t kMaxExtCapabilities = 480;

// The PEG root ports' own registers.
constexpr uint8_t kPegDevice = 1;
constexpr uint8_t kPegFunctions = 3;
constexpr uint32_t kPegLinkPowerControl = 0x200;
constexpr uint32_t kPegLinkPowerControlReset = 0x0C000000;  // ASPM entry held off at reset
constexpr uint32_t kPegPowerMgmtEnable = 0x258;

uint8_t ExpType(PcieKind kind) {
  switch (kind) {
    case PcieKind::kRootPort:
      return 0x4;
    case PcieKind::kSwitchUpstream:
      return 0x5;
    case PcieKind::kSwitchDownstream:
      return 0x6;
    case PcieKind::kPcieToPciBridge:
      return 0x7;
    case PcieKind::kEndpoint:
    case PcieKind::kConventional:
      return 0x0;
  }
  return 0x0;
}

bool IsBridge(PcieKind kind) {
  return kind != PcieKind::kEndpoint && kind != PcieKind::kConventional;
}

// Ports below which a link starts: they train the link and implement a slot.
bool IsDownstreamFacing(uint8_t type) {
  return type == 0x4 || type == 0x6;
}

void SetCapHeader(ConfigSpace& config, uint32_t at, uint8_t id, uint32_t next) {
  config.Set8(at, id);
  config.Set8(at + 1, static_cast<uint8_t>(next));
}

void SetExtHeader(ConfigSpace& config, uint32_t at, uint16_t id, uint32_t next) {
  config.Set32(at, id | kExtVersion1 << 16 | next << 20);
}

void LayOutHeader(ConfigSpace& config, const PcieFunctionModel& model, bool multi_function) {
  config.Set16(kVendorId, model.vendor_id);
  config.Set16(kDeviceId, model.device_id);
  config.Set8(kRevisionId, model.revision_id);
  config.Set8(kClassCode, static_cast<uint8_t>(model.class_code));
  config.Set16(kClassCode + 1, static_cast<uint16_t>(model.class_code >> 8));
  uint8_t header = IsBridge(model.kind) ? kHeaderTypeBridge : 0;
  config.Set8(kHeaderType, header | (multi_function ? kHeaderTypeMultiFunction : 0));
  if (IsBridge(model.kind)) {
    config.Set32(kBusNumbers, model.location.bus | model.secondary_bus << 8 |
                                  static_cast<uint32_t>(model.subordinate_bus) << 16);
  }
  config.Set16(kStatus, kStatusCapList);
}

void LayOutExpCapability(ConfigSpace& config, uint32_t at, const PcieFunctionModel& model) {
  uint8_t type = ExpType(model.kind);
  uint16_t flags = kExpFlagsVersion2 | static_cast<uint16_t>(type << kExpFlagsTypeShift);
  if (IsDownstreamFacing(type)) {
    flags |= kExpFlagsSlot;
  }
  config.Set16(at + kExpFlags, flags);
  uint32_t dev_cap = model.max_payload_code | (model.extended_tag ? kExpDevCapExtTag : 0) |
                     static_cast<uint32_t>(model.l0s_acceptable_code) << kExpDevCapL0sAcceptableShift |
                     static_cast<uint32_t>(model.l1_acceptable_code) << kExpDevCapL1AcceptableShift;
  config.Set32(at + kExpDevCap, dev_cap);
  config.Set16(at + kExpDevCtl, kExpDevCtlReset);
  uint32_t link_cap = kExpLinkCapSpeed8GT | kExpLinkCapWidthX16 |
                      static_cast<uint32_t>(model.aspm_support & 3) << kExpLinkCapAspmShift |
                      static_cast<uint32_t>(model.l0s_exit_code & 7) << kExpLinkCapL0sExitShift |
                      static_cast<uint32_t>(model.l1_exit_code & 7) << kExpLinkCapL1ExitShift |
                      (model.aspm_optionality ? kExpLinkCapOptionality : 0) |
                      static_cast<uint32_t>(model.location.function + 1) << kExpLinkCapPortShift;
  config.Set32(at + kExpLinkCap, link_cap);
  uint16_t status = kExpLinkStatusSpeedWidth | (model.slot_clock ? kExpLinkStatusSlotClock : 0);
  if (IsDownstreamFacing(type)) {
    status |= kExpLinkStatusLinkActive;
  }
  config.Set16(at + kExpLinkStatus, status);
  config.Set32(at + kExpDevCap2, (model.ltr ? kExpDevCap2Ltr : 0) | (model.obff ? kExpDevCap2Obff : 0));
}

void LayOutCapabilities(ConfigSpace& config, const PcieFunctionModel& model) {
  bool root_port = model.kind == PcieKind::kRootPort;
  uint32_t pm = root_port ? kRootPortPm : kFunctionPm;
  config.Set8(kCapabilityPointer, static_cast<uint8_t>(pm));
  if (model.kind == PcieKind::kConventional) {
    SetCapHeader(config, pm, kCapIdPowerManagement, 0);
    return;
  }
  if (root_port) {
    SetCapHeader(config, kRootPortPm, kCapIdPowerManagement, kRootPortMsi);
    SetCapHeader(config, kRootPortMsi, kCapIdMsi, kRootPortExp);
    SetCapHeader(config, kRootPortExp, kCapIdExp, 0);
    LayOutExpCapability(config, kRootPortExp, model);
  } else {
    SetCapHeader(config, kFunctionPm, kCapIdPowerManagement, kFunctionExp);
    SetCapHeader(config, kFunctionExp, kCapIdExp, kFunctionMsi);
    SetCapHeader(config, kFunctionMsi, kCapIdMsi, 0);
    LayOutExpCapability(config, kFunctionExp, model);
  }
  bool ltr = model.ltr_extended_capability;
  SetExtHeader(config, kExtAer, kExtIdAer, ltr ? kExtLtr : 0);
  if (ltr) {
    SetExtHeader(config, kExtLtr, kExtIdLtr, 0);
  }
}

// Link training after a retrain: Link Training reads as set until `reads` reads of Link Status
// have been made.
struct LinkTraining {
  uint32_t exp = 0;
  uint32_t reads_per_training = kDefaultTrainingReads;
  uint32_t remaining = 0;
};

bool Covers(uint32_t offset, int width, uint32_t at) {
  return at >= offset && at < offset + static_cast<uint32_t>(width);
}

void InstallLinkTraining(PciFunction& function, uint32_t exp, uint32_t reads) {
  auto training = std::make_shared<LinkTraining>();
  training->exp = exp;
  training->reads_per_training = reads;
  function.on_write = [training](PciFunction& f, uint32_t offset, int width, uint32_t value) {
    uint32_t control = training->exp + kExpLinkControl;
    if (!Covers(offset, width, control)) {
      return;
    }
    uint8_t byte = static_cast<uint8_t>(value >> (8 * (control - offset)));
    if ((byte & kExpLinkControlRetrain) == 0) {
      return;
    }
    // Retrain Link always reads 0; the link trains instead.
    ConfigSpace& config = f.config();
    config.Set8(control, static_cast<uint8_t>(config.Read(control, 1) & ~kExpLinkControlRetrain));
    uint32_t status = training->exp + kExpLinkStatus;
    config.Set16(status, static_cast<uint16_t>(config.Read(status, 2) | kExpLinkStatusTraining));
    training->remaining = training->reads_per_training;
  };
  function.on_read = [training](PciFunction& f, uint32_t offset, int width) {
    uint32_t status = training->exp + kExpLinkStatus;
    if (training->remaining == 0 || !(Covers(offset, width, status) || Covers(offset, width, status + 1))) {
      return;
    }
    if (--training->remaining == 0) {
      ConfigSpace& config = f.config();
      config.Set16(status, static_cast<uint16_t>(config.Read(status, 2) & ~kExpLinkStatusTraining));
    }
  };
}

void ApplyExpCapabilityModel(PciFunction& function, uint32_t exp, uint32_t training_reads) {
  ConfigSpace& config = function.config();
  uint8_t type = static_cast<uint8_t>((config.Read(exp + kExpFlags, 1) >> kExpFlagsTypeShift) & 0xF);
  for (uint32_t at = exp; at < exp + kExpSize; at += 4) {
    config.SetWritable(at, 4, 0);
  }
  uint32_t dev_cap = config.Read(exp + kExpDevCap, 4);
  uint16_t dev_ctl = kExpDevCtlWritable | ((dev_cap & kExpDevCapExtTag) != 0 ? kExpDevCtlExtTag : 0);
  config.SetWritable(exp + kExpDevCtl, 2, dev_ctl);
  uint16_t link_ctl = kExpLinkControlWritable;
  if (IsDownstreamFacing(type)) {
    link_ctl |= kExpLinkControlPortWritable;
    config.SetWritable(exp + kExpSlotControl, 2, 0x1FFF);
  }
  config.SetWritable(exp + kExpLinkControl, 2, link_ctl);
  uint32_t dev_cap2 = config.Read(exp + kExpDevCap2, 4);
  uint16_t dev_ctl2 = kExpDevCtl2Writable | ((dev_cap2 & kExpDevCap2Ltr) != 0 ? kExpDevCtl2Ltr : 0) |
                      ((dev_cap2 & kExpDevCap2Obff) != 0 ? kExpDevCtl2Obff : 0);
  config.SetWritable(exp + kExpDevCtl2, 2, dev_ctl2);
  if (IsDownstreamFacing(type)) {
    InstallLinkTraining(function, exp, training_reads);
  }
}

void ApplyLtrModel(ConfigSpace& config) {
  uint32_t ltr = FindExtendedCapabilityIn(config, kExtIdLtr);
  if (ltr == 0) {
    return;
  }
  config.SetWritable(ltr, 4, 0);
  config.SetWritable(ltr + kLtrMaxSnoop, 2, kLtrLatencyWritable);
  config.SetWritable(ltr + kLtrMaxNoSnoop, 2, kLtrLatencyWritable);
}

// 0xAC is the root port's own Link Capabilities: firmware may set its ASPM support field.
void ApplyPegRootPortModel(PciFunction& function, uint32_t exp) {
  PciLocation at = function.location();
  if (at.bus != 0 || at.device != kPegDevice || at.function >= kPegFunctions ||
      exp != kRootPortExp) {
    return;
  }
  ConfigSpace& config = function.config();
  config.SetWritable(kRootPortExp + kExpLinkCap, 4, kExpLinkCapAspm);
  config.SetWritable(kPegLinkPowerControl, 4, 0xFFFFFFFF);
  config.SetWritable(kPegPowerMgmtEnable, 4, 0xFFFFFFFF);
}

}  // namespace

const char* PcieKindName(PcieKind kind) {
  switch (kind) {
    case PcieKind::kRootPort:
      return "root_port";
    case PcieKind::kSwitchUpstream:
      return "switch_upstream";
    case PcieKind::kSwitchDownstream:
      return "switch_downstream";
    case PcieKind::kEndpoint:
      return "endpoint";
    case PcieKind::kPcieToPciBridge:
      return "pcie_to_pci_bridge";
    case PcieKind::kConventional:
      return "pci";
  }
  return "?";
}

bool ParsePcieKind(const std::string& text, PcieKind* kind) {
  for (PcieKind candidate :
       {PcieKind::kRootPort, PcieKind::kSwitchUpstream, PcieKind::kSwitchDownstream,
        PcieKind::kEndpoint, PcieKind::kPcieToPciBridge, PcieKind::kConventional}) {
    if (text == PcieKindName(candidate)) {
      *kind = candidate;
      return true;
    }
  }
  return false;
}

uint32_t FindPcieCapabilityIn(const ConfigSpace& config) {
  if ((config.Read(kStatus, 1) & kStatusCapList) == 0) {
    return 0;
  }
  uint32_t at = config.Read(kCapabilityPointer, 1);
  for (uint32_t visited = 0; visited < kMaxCapabilities; ++visited) {
    if (at == 0 || at == 0xFF) {
      return 0;
    }
    at &= 0xFC;
    if (config.Read(at, 1) == kCapIdExp) {
      return at;
    }
    at = config.Read(at + 1, 1);
  }
  return 0;
}

uint32_t FindExtendedCapabilityIn(const ConfigSpace& config, uint16_t id) {
  uint32_t at = kExtStart;
  for (uint32_t visited = 0; visited < kMaxExtCapabilities && at >= kExtStart; ++visited) {
    uint32_t header = config.Read(at, 4);
    if ((header & 0xFFFF) == id) {
      return at;
    }
    if ((header & 0xFFFF) == 0xFFFF) {
      return 0;
    }
    at = (header >> 20) & 0xFFC;
  }
  return 0;
}

PciFunction& BuildPcieFunction(Machine& machine, const PcieFunctionModel& model,
                               bool multi_function) {
  PciFunction& function = machine.AddFunction(model.location);
  ConfigSpace& config = function.config();
  LayOutHeader(config, model, multi_function);
  LayOutCapabilities(config, model);
  if (model.kind == PcieKind::kRootPort) {
    config.Set32(kPegLinkPowerControl, kPegLinkPowerControlReset);
  }
  ApplyStandardHeaderModel(function);
  ApplyPcieModel(function, model.training_reads);
  return function;
}

void ApplyPcieModel(PciFunction& function, uint32_t training_reads) {
  uint32_t exp = FindPcieCapabilityIn(function.config());
  if (exp == 0) {
    return;
  }
  ApplyExpCapabilityModel(function, exp, training_reads);
  ApplyLtrModel(function.config());
  ApplyPegRootPortModel(function, exp);
}

void ApplyImportedFunctionModel(PciFunction& function) {
  ConfigSpace& config = function.config();
  for (uint32_t at = kHeaderEnd; at < kConfigSpaceSize; at += 4) {
    config.SetWritable(at, 4, 0xFFFFFFFF);
  }
  // The header's IDs, class, header type and capability pointer are read-only; the standard
  // model opens the registers software programs.
  for (uint32_t at = 0; at < kHeaderEnd; at += 4) {
    config.SetWritable(at, 4, 0);
  }
  ApplyStandardHeaderModel(function);
  // Capability headers are read-only wherever the chain puts them.
  uint32_t at = (config.Read(kStatus, 1) & kStatusCapList) != 0 ? config.Read(kCapabilityPointer, 1) : 0;
  for (uint32_t visited = 0; visited < kMaxCapabilities && at >= kHeaderEnd && at != 0xFF; ++visited) {
    at &= 0xFC;
    config.SetWritable(at, 2, 0);
    at = config.Read(at + 1, 1);
  }
  at = kExtStart;
  for (uint32_t visited = 0; visited < kMaxExtCapabilities && at >= kExtStart; ++visited) {
    uint32_t header = config.Read(at, 4);
    if (header == 0 || header == 0xFFFFFFFF) {
      break;
    }
    config.SetWritable(at, 4, 0);
    at = (header >> 20) & 0xFFC;
  }
  ApplyPcieModel(function);
}

}  // namespace sim
