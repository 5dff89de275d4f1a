#include "host/machine/pcie_topology.h"

#include <memory>

#include "driver/platform/sa_regs.h"
#include "host/machine/register_models.h"

namespace sim {

namespace {

// Configuration header.

// Capability IDs and the layout of the chains this model builds. The PEG root ports carry
// their PCI Express capability at 0xA0; other functions at 0x70, behind a power-management
// capability, so that a walk has to follow the list.
constexpr uint32_t kRootPortPm = 0x80;
constexpr uint32_t kRootPortMsi = 0x90;
// The PCI Express capability takes 0x3C bytes from 0x70 and so ends at 0xAB, just clear of the MSI
// capability at 0xB0.
constexpr uint32_t kFunctionPm = 0x40;
constexpr uint32_t kFunctionExp = 0x70;
constexpr uint32_t kFunctionMsi = 0xB0;

// PCI Express capability registers (offsets from the capability).
constexpr uint16_t kExpFlagsVersion2 = 0x0002;
constexpr uint16_t kExpFlagsSlot = 0x0100;
constexpr uint16_t kExpDevCtlWritable = 0x7EFF;  // all but the extended-tag enable
// Bits 14:12 hold 2, and 128 << 2 gives the 512 bytes.
constexpr uint16_t kExpDevCtlReset = 0x2810;  // 512-byte read requests, relaxed ordering, no snoop
constexpr uint32_t kExpLinkCapSpeed8GT = 0x3;
constexpr uint32_t kExpLinkCapWidthX16 = 16u << 4;
constexpr uint32_t kExpLinkCapPortShift = 24;
// ASPM control, read completion boundary, common clock, extended synch, clock power management,
// autonomous width disable, bandwidth interrupts; Link Disable and Retrain Link only on ports.
constexpr uint16_t kExpLinkControlWritable = 0x0FCB;
constexpr uint16_t kExpLinkControlPortWritable = 0x0030;
// The speed code 3 sits in the low four bits, and the width adds 16 << 4 = 0x100.
constexpr uint16_t kExpLinkStatusSpeedWidth = 0x0103;  // 8 GT/s, x16
constexpr uint16_t kExpLinkStatusLinkActive = 0x2000;
constexpr uint32_t kExpDevCap2Obff = 3u << 18;  // message and WAKE# signalling
// Completion timeout, ARI, atomics, IDO, 10-bit tags; LTR and OBFF only where supported.
constexpr uint16_t kExpDevCtl2Writable = 0x13FF;
// Length of the capability in bytes; the behaviour model makes exactly this range read-only before
// it opens single fields.
constexpr uint32_t kExpSize = 0x3C;

// Extended capabilities: an error-reporting header at 0x100, the LTR capability behind it.
constexpr uint16_t kExtIdAer = 0x0001;
constexpr uint32_t kExtAer = 0x100;
constexpr uint32_t kExtLtr = 0x148;
constexpr uint32_t kExtVersion1 = 0x1;

// The PEG root ports' own registers.
constexpr uint32_t kPegLinkPowerControlReset = 0x0C000000;  // ASPM entry held off at reset

// The device/port type field of the PCI Express Capabilities register.
uint8_t ExpType(PcieKind kind) {
  switch (kind) {
    case PcieKind::kRootPort:
      return kPciExpTypeRootPort;
    case PcieKind::kSwitchUpstream:
      return kPciExpTypeUpstream;
    case PcieKind::kSwitchDownstream:
      return kPciExpTypeDownstream;
    case PcieKind::kPcieToPciBridge:
      return kPciExpTypePciBridge;
    case PcieKind::kEndpoint:
    // A conventional function has no such field. It is listed to keep the switch complete, and
    // LayOutCapabilities returns before it would lay out a PCI Express capability for one.
    case PcieKind::kConventional:
      return kPciExpTypeEndpoint;
  }
  return kPciExpTypeEndpoint;
}

// Decides between the two header layouts. The test works by exclusion, so a kind added to the enum
// counts as a bridge until it is named here.
bool IsBridge(PcieKind kind) {
  return kind != PcieKind::kEndpoint && kind != PcieKind::kConventional;
}

// The endpoint L0s/L1 acceptable-latency fields of Device Capabilities exist only in endpoints
// and legacy endpoints; in every other function they are reserved and read 0.
bool HasAcceptableLatency(uint8_t type) {
  return type == kPciExpTypeEndpoint || type == kPciExpTypeLegacyEndpoint;
}

// Ports below which a link starts: they train the link and implement a slot.
bool IsDownstreamFacing(uint8_t type) {
  // Takes the type field and not a PcieKind, because the behaviour model knows a function only by
  // its bytes.
  return type == kPciExpTypeRootPort || type == kPciExpTypeDownstream;
}

// Writes the ID byte and the pointer byte behind it. A next of 0 ends the chain, and other values
// must lie in the first 256 bytes, as the pointer is one byte wide.
void SetCapHeader(ConfigSpace& config, uint32_t at, uint8_t id, uint32_t next) {
  config.Set8(at, id);
  config.Set8(at + 1, static_cast<uint8_t>(next));
}

// Packs the ID into bits 15:0, the version into 19:16 and the next offset into 31:20. The
// error-reporting header with the LTR capability behind it becomes 0x148 << 20 | 1 << 16 | 1 =
// 0x14810001.
void SetExtHeader(ConfigSpace& config, uint32_t at, uint16_t id, uint32_t next) {
  config.Set32(at, id | kExtVersion1 << 16 | next << 20);
}

void LayOutHeader(ConfigSpace& config, const PcieFunctionModel& model, bool multi_function) {
  config.Set16(kPciVendorId, model.vendor_id);
  config.Set16(kPciDeviceId, model.device_id);
  config.Set8(kPciRevisionId, model.revision_id);
  // The 24-bit class code goes in as one byte and one word: 0x060400 stores 0x00, then 0x0604. A
  // single dword write would also overwrite the byte after it.
  config.Set8(kPciClassCode, static_cast<uint8_t>(model.class_code));
  config.Set16(kPciClassCode + 1, static_cast<uint16_t>(model.class_code >> 8));
  uint8_t header = IsBridge(model.kind) ? kPciHeaderTypeBridge : 0;
  config.Set8(kPciHeaderType, header | (multi_function ? kPciHeaderTypeMultiFunction : 0));
  if (IsBridge(model.kind)) {
    // Primary bus in the low byte, then secondary, then subordinate: a bridge on bus 0 with buses
    // 1 to 3 below it holds 0x00030100.
    config.Set32(kPciBridgeBusNumbers, model.location.bus | model.secondary_bus << 8 |
                                           static_cast<uint32_t>(model.subordinate_bus) << 16);
  }
  // Without this bit ForEachCapability returns at once, and ApplyPcieModel would find no
  // capability to work on.
  config.Set16(kPciStatus, kPciStatusCapabilityList);
}

void LayOutExpCapability(ConfigSpace& config, uint32_t at, const PcieFunctionModel& model) {
  uint8_t type = ExpType(model.kind);
  uint16_t flags = kExpFlagsVersion2 | type;
  if (IsDownstreamFacing(type)) {
    flags |= kExpFlagsSlot;
  }
  config.Set16(at + kPciExpFlags, flags);
  uint32_t dev_cap = model.max_payload_code | (model.extended_tag ? kPciExpDevCapExtTag : 0);
  if (HasAcceptableLatency(type)) {
    dev_cap |= static_cast<uint32_t>(model.l0s_acceptable_code) << kPciExpDevCapL0sAcceptableShift |
               static_cast<uint32_t>(model.l1_acceptable_code) << kPciExpDevCapL1AcceptableShift;
  }
  config.Set32(at + kPciExpDevCap, dev_cap);
  config.Set16(at + kPciExpDevCtl, kExpDevCtlReset);
  uint32_t link_cap = kExpLinkCapSpeed8GT | kExpLinkCapWidthX16 |
                      static_cast<uint32_t>(model.aspm_support & 3) << kPciExpLinkCapAspmShift |
                      static_cast<uint32_t>(model.l0s_exit_code & 7) << kPciExpLinkCapL0sExitShift |
                      static_cast<uint32_t>(model.l1_exit_code & 7) << kPciExpLinkCapL1ExitShift |
                      (model.aspm_optionality ? kPciExpLinkCapAspmOptionality : 0) |
                      static_cast<uint32_t>(model.location.function + 1) << kExpLinkCapPortShift;
  config.Set32(at + kPciExpLinkCap, link_cap);
  uint16_t status = kExpLinkStatusSpeedWidth | (model.slot_clock ? kPciExpLinkStatusSlotClock : 0);
  if (IsDownstreamFacing(type)) {
    status |= kExpLinkStatusLinkActive;
  }
  config.Set16(at + kPciExpLinkStatus, status);
  config.Set32(at + kPciExpDevCap2,
               (model.ltr ? kPciExpDevCap2Ltr : 0) | (model.obff ? kExpDevCap2Obff : 0));
}

void LayOutCapabilities(ConfigSpace& config, const PcieFunctionModel& model) {
  bool root_port = model.kind == PcieKind::kRootPort;
  uint32_t pm = root_port ? kRootPortPm : kFunctionPm;
  config.Set8(kPciCapabilityPointer, static_cast<uint8_t>(pm));
  if (model.kind == PcieKind::kConventional) {
    SetCapHeader(config, pm, kPciCapabilityIdPowerManagement, 0);
    return;
  }
  if (root_port) {
    SetCapHeader(config, kRootPortPm, kPciCapabilityIdPowerManagement, kRootPortMsi);
    SetCapHeader(config, kRootPortMsi, kPciCapabilityIdMsi, kPegCapability);
    SetCapHeader(config, kPegCapability, kPciCapabilityIdPciExpress, 0);
    LayOutExpCapability(config, kPegCapability, model);
  } else {
    SetCapHeader(config, kFunctionPm, kPciCapabilityIdPowerManagement, kFunctionExp);
    SetCapHeader(config, kFunctionExp, kPciCapabilityIdPciExpress, kFunctionMsi);
    SetCapHeader(config, kFunctionMsi, kPciCapabilityIdMsi, 0);
    LayOutExpCapability(config, kFunctionExp, model);
  }
  bool ltr = model.ltr_extended_capability;
  SetExtHeader(config, kExtAer, kExtIdAer, ltr ? kExtLtr : 0);
  if (ltr) {
    SetExtHeader(config, kExtLtr, kPciExtCapIdLtr, 0);
  }
}

// Assembles a little-endian value. Each byte is checked against the end of the space and reads as
// 0xFF beyond it, so a bad list pointer cannot index past the array.
uint32_t ReadBytes(const std::array<uint8_t, kConfigSpaceSize>& bytes, uint32_t offset, int width) {
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    uint32_t at = offset + static_cast<uint32_t>(i);
    value |= static_cast<uint32_t>(at < kConfigSpaceSize ? bytes[at] : 0xFF) << (8 * i);
  }
  return value;
}

// Visit(offset) for each standard capability; returns true to stop.
template <typename Visit>
void ForEachCapability(const std::array<uint8_t, kConfigSpaceSize>& bytes, Visit visit) {
  if ((ReadBytes(bytes, kPciStatus, 1) & kPciStatusCapabilityList) == 0) {
    return;
  }
  uint32_t at = ReadBytes(bytes, kPciCapabilityPointer, 1);
  // The entry limit ends a list whose pointers form a loop.
  for (uint32_t visited = 0; visited < kPciCapabilityMaxEntries; ++visited) {
    // Both end markers are compared before the mask is applied, because masking clears bits and
    // could turn the absent marker into an ordinary-looking offset.
    if (at == kPciCapabilityPointerNone || at == kPciCapabilityPointerAbsent) {
      return;
    }
    at &= kPciCapabilityPointerMask;
    if (visit(at)) {
      return;
    }
    at = ReadBytes(bytes, at + kPciCapabilityNextOffset, 1);
  }
}

// Visit(offset, header) for each extended capability; an empty or all-ones header ends the list.
template <typename Visit>
void ForEachExtendedCapability(const std::array<uint8_t, kConfigSpaceSize>& bytes, Visit visit) {
  uint32_t at = kPciExtCapStart;
  // The last entry's next pointer is 0, which lies below the start of extended space and so ends
  // the loop.
  for (uint32_t visited = 0; visited < kPciExtCapMaxEntries && at >= kPciExtCapStart; ++visited) {
    uint32_t header = ReadBytes(bytes, at, 4);
    // visit comes last in the condition, so it is never called with a header that ends the list.
    if (header == 0 || (header & 0xFFFF) == kPciExtCapIdNone || visit(at, header)) {
      return;
    }
    at = (header >> 20) & kPciExtCapPointerMask;
  }
}

// Link training after a retrain: Link Training reads as set until the link has trained, a
// board-given time after the retrain (never, for a link that does not train).
struct LinkTraining {
  uint32_t exp = 0;
  uint64_t training_ns = kDefaultLinkTrainingUs * 1000;
  uint64_t trained_at_ns = 0;
  bool training = false;
};

// Tells whether an access touches the byte at `at`, so the hooks recognise a register whether it
// is reached by a byte, word or dword access.
bool Covers(uint32_t offset, int width, uint32_t at) {
  return at >= offset && at < offset + static_cast<uint32_t>(width);
}

uint64_t TrainingNanoseconds(uint64_t training_us) {
  return training_us == kLinkNeverTrains ? kLinkNeverTrains : training_us * 1000;
}

void StartTraining(LinkTraining& training, ConfigSpace& config, uint64_t now_ns) {
  // Retrain Link always reads 0; the link trains instead.
  uint32_t control = training.exp + kPciExpLinkControl;
  config.Set8(control, static_cast<uint8_t>(config.Read(control, 1) & ~kPciExpLinkControlRetrain));
  uint32_t status = training.exp + kPciExpLinkStatus;
  config.Set16(status, static_cast<uint16_t>(config.Read(status, 2) | kPciExpLinkStatusTraining));
  training.training = true;
  training.trained_at_ns =
      training.training_ns == kLinkNeverTrains ? kLinkNeverTrains : now_ns + training.training_ns;
}

void InstallLinkTraining(PciFunction& function, uint32_t exp, uint64_t training_us) {
  auto training = std::make_shared<LinkTraining>();
  training->exp = exp;
  training->training_ns = TrainingNanoseconds(training_us);
  function.on_write = [training](PciFunction& f, uint32_t offset, int width, uint32_t value,
                                 uint64_t now_ns) {
    uint32_t control = training->exp + kPciExpLinkControl;
    if (!Covers(offset, width, control)) {
      return;
    }
    uint8_t byte = static_cast<uint8_t>(value >> (8 * (control - offset)));
    if ((byte & kPciExpLinkControlRetrain) != 0) {
      StartTraining(*training, f.config(), now_ns);
    }
  };
  function.on_read = [training](PciFunction& f, uint32_t offset, int width, uint64_t now_ns) {
    uint32_t status = training->exp + kPciExpLinkStatus;
    if (!training->training || now_ns < training->trained_at_ns ||
        !(Covers(offset, width, status) || Covers(offset, width, status + 1))) {
      return;
    }
    training->training = false;
    ConfigSpace& config = f.config();
    config.Set16(status,
                 static_cast<uint16_t>(config.Read(status, 2) & ~kPciExpLinkStatusTraining));
  };
}

// Reserved fields read 0 whatever the bytes the board or a dump gave.
void ClearReservedAcceptableLatency(ConfigSpace& config, uint32_t exp, uint8_t type) {
  if (HasAcceptableLatency(type)) {
    return;
  }
  uint32_t dev_cap = config.Read(exp + kPciExpDevCap, 4);
  config.Set32(exp + kPciExpDevCap,
               dev_cap & ~(kPciExpDevCapL0sAcceptable | kPciExpDevCapL1Acceptable));
}

// The status bits hardware sets and software clears by writing 1.
void ApplyExpStatusModel(ConfigSpace& config, uint32_t exp) {
  config.SetWriteOneToClear(exp + kPciExpDevStatus, 2, kPciExpDevStatusErrors);
  config.SetWriteOneToClear(exp + kPciExpLinkStatus, 2, kPciExpLinkStatusBandwidthChanged);
}

void ApplyExpCapabilityModel(PciFunction& function, uint32_t exp, uint64_t training_us) {
  ConfigSpace& config = function.config();
  uint8_t type = static_cast<uint8_t>(config.Read(exp + kPciExpFlags, 1) & kPciExpFlagsType);
  // Capabilities registers (PCI Express, Device, Link, Slot, Device 2) are read-only; only the
  // control fields opened below take writes.
  for (uint32_t at = exp; at < exp + kExpSize; at += 4) {
    config.SetWritable(at, 4, 0);
  }
  ClearReservedAcceptableLatency(config, exp, type);
  ApplyExpStatusModel(config, exp);
  uint32_t dev_cap = config.Read(exp + kPciExpDevCap, 4);
  uint16_t dev_ctl =
      kExpDevCtlWritable | ((dev_cap & kPciExpDevCapExtTag) != 0 ? kPciExpDevCtlExtTag : 0);
  config.SetWritable(exp + kPciExpDevCtl, 2, dev_ctl);
  // Device Control's reset defaults: relaxed ordering and no snoop enabled, 512-byte reads.
  config.SetResetValue(exp + kPciExpDevCtl, 2, kExpDevCtlReset);
  uint16_t link_ctl = kExpLinkControlWritable;
  if (IsDownstreamFacing(type)) {
    link_ctl |= kExpLinkControlPortWritable;
    config.SetWritable(exp + kPciExpSlotControl, 2, 0x1FFF);
  }
  config.SetWritable(exp + kPciExpLinkControl, 2, link_ctl);
  uint32_t dev_cap2 = config.Read(exp + kPciExpDevCap2, 4);
  uint16_t dev_ctl2 = kExpDevCtl2Writable |
                      ((dev_cap2 & kPciExpDevCap2Ltr) != 0 ? kPciExpDevCtl2Ltr : 0) |
                      ((dev_cap2 & kExpDevCap2Obff) != 0 ? kPciExpDevCtl2Obff : 0);
  config.SetWritable(exp + kPciExpDevCtl2, 2, dev_ctl2);
  if (IsDownstreamFacing(type)) {
    InstallLinkTraining(function, exp, training_us);
  }
}

// Power Management Capabilities is read-only; software sets the power state and the PME
// enable, and clears PME status by writing 1.
void ApplyPowerManagementModel(ConfigSpace& config) {
  uint32_t pm = FindCapabilityIn(config.bytes(), kPciCapabilityIdPowerManagement);
  if (pm == 0) {
    return;
  }
  config.SetWritable(pm, 4, 0);
  config.SetWritable(pm + kPciPmControlStatus, 2, kPciPmControlPowerState | kPciPmControlPmeEnable);
  config.SetWriteOneToClear(pm + kPciPmControlStatus, 2, kPciPmControlPmeStatus);
}

void ApplyLtrModel(ConfigSpace& config) {
  uint32_t ltr = FindExtendedCapabilityIn(config.bytes(), kPciExtCapIdLtr);
  if (ltr == 0) {
    return;
  }
  // The header becomes read-only, and the two latency registers behind it then accept only the
  // bits of the latency mask.
  config.SetWritable(ltr, 4, 0);
  config.SetWritable(ltr + kPciLtrMaxSnoopLatency, 2, kPciLtrLatencyMask);
  config.SetWritable(ltr + kPciLtrMaxNoSnoopLatency, 2, kPciLtrLatencyMask);
}

// 0xAC is the root port's own Link Capabilities: firmware may set its ASPM support field.
void ApplyPegRootPortModel(PciFunction& function, uint32_t exp) {
  PciLocation at = function.location();
  // The registers below are at fixed offsets that mean this only on these root ports. Any other
  // function, or a port whose capability lies elsewhere, is left unchanged.
  if (at.bus != 0 || at.device != kPegDevice || at.function >= kPegFunctionCount ||
      exp != kPegCapability) {
    return;
  }
  ConfigSpace& config = function.config();
  // After a reset the ports report their own ASPM support again and hold ASPM entry off, as the
  // board gives them.
  config.SetResetValue(kPegLinkCap, 4, config.Read(kPegLinkCap, 4));
  config.SetResetValue(kPegLinkPowerControl, 4, config.Read(kPegLinkPowerControl, 4));
  config.SetResetValue(kPegPowerMgmtEnable, 4, config.Read(kPegPowerMgmtEnable, 4));
  config.SetWritable(kPegCapability + kPciExpLinkCap, 4, kPciExpLinkCapAspm);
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

// Compares with PcieKindName, so both directions share one spelling. A new kind must join this
// list too, or its name will not parse. *kind is unchanged on failure.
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

uint32_t FindCapabilityIn(const std::array<uint8_t, kConfigSpaceSize>& bytes, uint8_t id) {
  uint32_t found = 0;
  ForEachCapability(bytes, [&](uint32_t at) {
    // Each entry that does not match puts found back to 0, so a list without the ID yields 0. That
    // value is free to mean "none" because offset 0 holds the vendor ID.
    found = ReadBytes(bytes, at + kPciCapabilityIdOffset, 1) == id ? at : 0;
    return found != 0;
  });
  return found;
}

uint32_t FindExtendedCapabilityIn(const std::array<uint8_t, kConfigSpaceSize>& bytes, uint16_t id) {
  uint32_t found = 0;
  ForEachExtendedCapability(bytes, [&](uint32_t at, uint32_t header) {
    found = (header & 0xFFFF) == id ? at : 0;
    return found != 0;
  });
  return found;
}

uint32_t FindPcieCapabilityIn(const ConfigSpace& config) {
  return FindCapabilityIn(config.bytes(), kPciCapabilityIdPciExpress);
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
  ApplyPcieModel(function, model.link_training_us);
  ApplyRegisterInits(config, model.registers);
  // Link Training is the link's own state, set while it trains and clear once it has trained: a
  // link still training when the boot ends is nothing the boot script could bring back.
  if (uint32_t exp = FindPcieCapabilityIn(config)) {
    machine.MarkHardwareOwned(model.location, exp + kPciExpLinkStatus, 2, kPciExpLinkStatusTraining,
                              "link training, the link's own state");
  }
  return function;
}

void ApplyPcieModel(PciFunction& function, uint64_t training_us) {
  ApplyPowerManagementModel(function.config());
  uint32_t exp = FindPcieCapabilityIn(function.config());
  if (exp == 0) {
    return;
  }
  ApplyExpCapabilityModel(function, exp, training_us);
  ApplyLtrModel(function.config());
  ApplyPegRootPortModel(function, exp);
}

void ApplyImportedFunctionModel(PciFunction& function) {
  ConfigSpace& config = function.config();
  // What the dump holds is hardware's: read-only unless the function's type and its capability
  // chain give a register writable bits, exactly as for a function the board describes.
  for (uint32_t at = 0; at < kConfigSpaceSize; at += 4) {
    config.SetWritable(at, 4, 0);
  }
  ApplyStandardHeaderModel(function);
  ApplyPcieModel(function);
}

}  // namespace sim
