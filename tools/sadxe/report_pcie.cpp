// Report section of the PCI Express link configuration below the PEG root ports: per root port
// the functions of its table, and for every link its common-clock, payload, ASPM, LTR and OBFF
// result with what decided it; the pci.lspci artifact (configuration space after the boot).
#include <string>

#include "driver/pcie/peg_aspm.h"
#include "driver/pcie/peg_hierarchy.h"
#include "driver/pcie/peg_ltr.h"
#include "driver/pcie/peg_state.h"
#include "driver/sequencing/pci_enum_complete.h"
#include "host/board/board_firmware.h"
#include "host/machine/pci_dump.h"
#include "host/machine/pcie_topology.h"
#include "host/machine/snapshot.h"
#include "tools/sadxe/report.h"

namespace sadxe {

namespace {

// Splits a table entry into its location: function in bits 14:12, device in bits 19:15, and the
// bus from bit 20 up, cut to BusNumberMask so that address bits above the bus number drop out.
// With a mask of 0xFF, 0x00108050 gives bus 1, device 1, function 0; its low byte, 0x50, is the
// capability offset that EntryOf takes.
sim::PciLocation LocationOf(PEG_CAP_ADDRESS cap_address) {
  return {static_cast<uint8_t>((cap_address >> 20) & GetPegState()->BusNumberMask),
          static_cast<uint8_t>((cap_address >> 15) & 0x1F),
          static_cast<uint8_t>((cap_address >> 12) & 0x7)};
}

// Reads the machine's bytes directly: the report makes no hardware access of its own.
uint32_t ConfigBytes(sim::Platform& platform, sim::PciLocation location, uint32_t offset,
                     int width) {
  const sim::PciFunction* function = platform.machine().FindFunction(location);
  // A function missing from the machine reads as 32 one bits whatever width was asked for; a
  // caller that casts to 16 bits then sees 0xFFFF.
  return function == nullptr ? 0xFFFFFFFFu : function->config().Read(offset, width);
}

// The link control field, the shifted support field and the driver's masks share one two-bit code:
// bit 0 is L0s and bit 1 is L1, so 3 gives "L0s L1". The mask with 3 keeps the index inside the
// table.
const char* AspmName(uint32_t code) {
  static const char* const kNames[] = {"none", "L0s", "L1", "L0s L1"};
  return kNames[code & 3];
}

// The type is compared in place: AddFunction masks the flags byte with kPciExpFlagsType but does
// not shift it, so the case constants must hold the field at its own bit position.
const char* PortTypeName(uint8_t type) {
  switch (type) {
    case kPciExpTypeEndpoint:
      return "endpoint";
    case kPciExpTypeLegacyEndpoint:
      return "legacy endpoint";
    case kPciExpTypeRootPort:
      return "root port";
    case kPciExpTypeUpstream:
      return "switch upstream port";
    case kPciExpTypeDownstream:
      return "switch downstream port";
    case kPciExpTypePciBridge:
      return "PCI Express-to-PCI bridge";
    default:
      return "other";
  }
}

// Shows the raw register beside its decoded time, because an LTR latency packs a value and a scale
// into 16 bits. In the PCI Express format 0x1003 is value 3 at scale 4, which is 3 * 1048576 =
// 3145728 ns.
std::string LatencyText(uint16_t latency) {
  return Hex(latency, 4) + " (" + std::to_string(LtrLatencyNanoseconds(latency)) + " ns)";
}

// One decoded table entry. The index is its position both in the port's DeviceTable and in the
// per-entry arrays of the port's decisions, so it must travel with the location; index 0 is the
// root port. cap is the offset of the PCI Express capability in configuration space.
struct Function {
  uint32_t index;
  sim::PciLocation location;
  uint32_t cap;
};

// Needs no configuration access, since the entry holds both the location and the capability
// offset. The index must name a filled entry of the port's table; it is not checked here.
Function EntryOf(uint32_t port, uint32_t index) {
  PEG_CAP_ADDRESS entry = GetPegState()->DeviceTable[port].Entries[index];
  return {index, LocationOf(entry), static_cast<uint32_t>(entry & 0xFF)};
}

// Puts the recorded clock decision of one link into words; upper is the location of entry index,
// which the caller has already decoded. ClockPartner is read only in the case that blames a
// function on the secondary bus. The empty default text is not reached for kPegClockNotALink,
// because AddLinks skips those entries first.
std::string ClockReason(uint32_t port, uint32_t index, sim::PciLocation upper) {
  const PegRootPortDecisions& d = GetPegState()->Decisions[port];
  switch (d.Clock[index]) {
    case kPegClockSet:
      return "common clock set: both ends report the slot clock";
    case kPegClockUpperNoSlotClock:
      return "left alone: " + PciLocationText(upper) + " does not report the slot clock";
    case kPegClockPartnerNoSlotClock:
      return "left alone: " + PciLocationText(EntryOf(port, d.ClockPartner[index]).location) +
             " on the secondary bus does not report the slot clock";
    case kPegClockNoPartner:
      return "no PCI Express function on the secondary bus";
    case kPegClockHeaderNotSingleBridge:
      return "left alone: the port's header type is not a single-function bridge (0x01)";
    default:
      return "";
  }
}

std::string PayloadReason(uint32_t port) {
  const PegRootPortDecisions& d = GetPegState()->Decisions[port];
  // PayloadBy holds either a table index or the marker kPegPayloadByLimit. The marker must be
  // tested first, as it names no entry that EntryOf could decode.
  if (d.PayloadBy == kPegPayloadByLimit) {
    return "MaxPayloadLimit " + Hex(GetPegState()->Policy.MaxPayloadLimit[port], 2);
  }
  return PciLocationText(EntryOf(port, d.PayloadBy).location) + "'s Device Capabilities";
}

std::string AspmReason(uint32_t port) {
  const PegRootPortDecisions& d = GetPegState()->Decisions[port];
  std::string by = PciLocationText(EntryOf(port, d.AspmBy).location);
  // The text follows the reason the driver recorded; the choice is not worked out again from the
  // registers. A policy result shows both policy values, and the automatic reasons that blame one
  // function name it through AspmBy.
  switch (d.AspmReason) {
    case kPegAspmByPolicy:
      return "policy AspmMode " + std::to_string(GetPegState()->Policy.AspmMode[port]) +
             ", AspmL0s " + Hex(GetPegState()->Policy.AspmL0s[port], 2);
    case kPegAspmNoCommonClock:
      return "off: no common clock below the root port";
    case kPegAspmAutoRootPortOnly:
      return "the root port's support (no function below)";
    case kPegAspmAutoAllSupported:
      return "the root port's support; every endpoint below accepts its exit latencies";
    case kPegAspmAutoSupport:
      // The support that set the limit may be what an AspmOverrideTable mask left over. The note
      // is needed then, because the function's own Link Capabilities would not explain the result.
      return "limited by " + by + "'s ASPM support" +
             ((d.Flags[d.AspmBy] & kPegEntryAspmOverride) != 0
                  ? " (after its AspmOverrideTable mask)"
                  : "");
    case kPegAspmAutoOptionality:
      return "off: " + by + " supports L1 alone without ASPM optionality compliance";
    case kPegAspmAutoL1Latency:
      return "L1 dropped: the link's L1 exit latency is above " + by + "'s acceptable latency";
    case kPegAspmAutoL0sLatency:
      return "L0s dropped: the link's L0s exit latency is above " + by + "'s acceptable latency";
  }
  return "";
}

// The two parts have different sources: enabled is the bit the function's Device Control 2
// register holds after the boot, while reason is derived from its capabilities, the policy and,
// for LTR, the driver's flags.
struct FeatureResult {
  bool enabled;
  std::string reason;
};

// The port on the path to the root port that kept a function's LTR off.
std::string PathReason(sim::Platform& platform, uint32_t port, uint8_t by) {
  // kPegNoEntry is not a table index, so this case has to return before EntryOf is called.
  if (by == kPegNoEntry) {
    return "no bridge of the table leads to its bus";
  }
  Function blocker = EntryOf(port, by);
  // For the root port, entry 0, Device Capabilities 2 is read at the fixed offset kPegDevCap2; for
  // the others it is found relative to their capability. AddFunction chooses its offsets the same
  // way.
  uint32_t dev_cap2 = ConfigBytes(platform, blocker.location,
                                  by == 0 ? kPegDevCap2 : blocker.cap + kPciExpDevCap2, 4);
  // A port without the capability bit could not pass LTR on at all; with the bit set, the port is
  // capable and its LTR was left off.
  return PciLocationText(blocker.location) + " on the path " +
         ((dev_cap2 & kPciExpDevCap2Ltr) == 0 ? "has no LTR" : "has LTR off");
}

FeatureResult LtrResult(sim::Platform& platform, uint32_t port, const Function& f,
                        uint32_t dev_cap2, uint16_t dev_ctl2) {
  bool enabled = (dev_ctl2 & kPciExpDevCtl2Ltr) != 0;
  const PegRootPortDecisions& d = GetPegState()->Decisions[port];
  uint16_t flags = d.Flags[f.index];
  uint8_t policy = GetPegState()->Policy.PegPowerMgmt[port].LtrEnable;
  std::string reason;
  // The first match wins, in the order capability, policy, driver flags. A function without the
  // mechanism is therefore reported as lacking it even when the policy is off too, and the path is
  // blamed only for a function that is capable and enabled by policy.
  if ((dev_cap2 & kPciExpDevCap2Ltr) == 0) {
    reason = "no LTR mechanism (Device Capabilities 2 bit 11)";
  } else if (policy != kPegFeatureEnabled) {
    reason = "policy LtrEnable is " + std::to_string(policy);
  } else if ((flags & kPegEntryLtrBlocked) != 0) {
    reason = "an LtrOverrideTable latency was gathered before it: the host reports for it";
  } else if ((flags & kPegEntryLtrPathOff) != 0) {
    reason = PathReason(platform, port, d.LtrPathBy[f.index]);
  } else {
    reason = "capable and enabled by policy";
  }
  // Added to whichever reason was chosen, so a matched override entry shows even for a function
  // whose LTR stayed off.
  if ((flags & kPegEntryLtrOverride) != 0) {
    reason += "; its LtrOverrideTable entry matched";
  }
  return {enabled, reason};
}

FeatureResult ObffResult(uint32_t port, uint32_t dev_cap2, uint16_t dev_ctl2) {
  // The whole field is compared with the WAKE# encoding, not just tested for nonzero, so OBFF
  // enabled through another encoding counts as off here.
  bool enabled = (dev_ctl2 & kPciExpDevCtl2Obff) == kPciExpDevCtl2ObffWake;
  uint8_t policy = GetPegState()->Policy.PegPowerMgmt[port].ObffEnable;
  // The capability is tested before the policy, as in LtrResult, so an incapable function is never
  // explained by its policy.
  if ((dev_cap2 & kPciExpDevCap2ObffWake) == 0) {
    return {enabled, "no OBFF through WAKE# (Device Capabilities 2 bit 19)"};
  }
  if (policy != kPegFeatureEnabled) {
    return {enabled, "policy ObffEnable is " + std::to_string(policy)};
  }
  return {enabled, "WAKE# signalling"};
}

// Reports one function twice from the same register values: as text lines in the section and as
// one entry in functions. The states shown are read from the machine, while the driver's state
// supplies the reasons and the device mask. The function must be present in the machine, because
// the search for the extended capability takes its bytes directly.
void AddFunction(sim::Platform& platform, uint32_t port, const Function& f, ReportSection& section,
                 nlohmann::json& functions) {
  uint32_t base_type =
      ConfigBytes(platform, f.location, f.cap + kPciExpFlags, 1) & kPciExpFlagsType;
  bool root = f.index == 0;
  // The root port's second device registers use fixed offsets; for the functions below it they lie
  // at an offset from the PCI Express capability.
  uint32_t dev_cap2 =
      ConfigBytes(platform, f.location, root ? kPegDevCap2 : f.cap + kPciExpDevCap2, 4);
  uint16_t dev_ctl2 = static_cast<uint16_t>(
      ConfigBytes(platform, f.location, root ? kPegDevCtl2 : f.cap + kPciExpDevCtl2, 2));
  uint32_t link_cap = ConfigBytes(platform, f.location, f.cap + kPciExpLinkCap, 4);
  uint16_t link_ctl =
      static_cast<uint16_t>(ConfigBytes(platform, f.location, f.cap + kPciExpLinkControl, 2));
  uint16_t dev_ctl =
      static_cast<uint16_t>(ConfigBytes(platform, f.location, f.cap + kPciExpDevCtl, 2));
  uint16_t vendor = static_cast<uint16_t>(ConfigBytes(platform, f.location, kPciVendorId, 2));
  uint16_t device = static_cast<uint16_t>(ConfigBytes(platform, f.location, kPciDeviceId, 2));
  uint8_t aspm = link_ctl & kPciExpLinkControlAspm;
  // Shifting brings the supported states down to the code that AspmName takes: with both bits set,
  // 0xC00 >> 10 is 3, "L0s L1".
  uint8_t support =
      static_cast<uint8_t>((link_cap & kPciExpLinkCapAspm) >> kPciExpLinkCapAspmShift);
  FeatureResult ltr = LtrResult(platform, port, f, dev_cap2, dev_ctl2);
  FeatureResult obff = ObffResult(port, dev_cap2, dev_ctl2);
  bool ext_tag = (dev_ctl & kPciExpDevCtlExtTag) != 0;
  uint32_t ltr_cap = sim::FindExtendedCapabilityIn(
      platform.machine().FindFunction(f.location)->config().bytes(), kPciExtCapIdLtr);

  // snprintf stops at the buffer's size, so an overlong text is cut and not written past the end.
  // The padded location and type columns keep the IDs of successive functions aligned.
  char head[160];
  std::snprintf(head, sizeof(head), "[%u] %-8s %-26s [%04x:%04x] cap @0x%02X", f.index,
                PciLocationText(f.location).c_str(), PortTypeName(static_cast<uint8_t>(base_type)),
                vendor, device, f.cap);
  section.lines.push_back(head);
  std::string aspm_line =
      std::string("    ASPM ") + AspmName(aspm) + " (supports " + AspmName(support);
  // The device mask applies to the functions below the root port, so the root port's own line
  // leaves it out.
  aspm_line +=
      root ? ")"
           : ", mask " + std::string(AspmName(GetPegState()->Decisions[port].DeviceMask)) + ")";
  aspm_line +=
      std::string("; common clock ") + ((link_ctl & kPciExpLinkControlCommonClock) ? "on" : "off");
  aspm_line += std::string("; extended tags ") + (ext_tag ? "on" : "off");
  section.lines.push_back(aspm_line);
  section.lines.push_back(std::string("    LTR ") + (ltr.enabled ? "on" : "off") + ": " +
                          ltr.reason);
  section.lines.push_back(std::string("    OBFF ") + (obff.enabled ? "on" : "off") + ": " +
                          obff.reason);
  nlohmann::json entry = {{"index", f.index},
                          {"location", PciLocationText(f.location)},
                          {"type", PortTypeName(static_cast<uint8_t>(base_type))},
                          {"cap_offset", Hex(f.cap, 2)},
                          {"vendor_id", Hex(vendor, 4)},
                          {"device_id", Hex(device, 4)},
                          {"aspm", AspmName(aspm)},
                          {"aspm_support", AspmName(support)},
                          {"common_clock", (link_ctl & kPciExpLinkControlCommonClock) != 0},
                          {"device_control", Hex(dev_ctl, 4)},
                          {"extended_tags", ext_tag},
                          {"ltr", {{"enabled", ltr.enabled}, {"reason", ltr.reason}}},
                          {"obff", {{"enabled", obff.enabled}, {"reason", obff.reason}}}};
  // An offset of 0 means that the function has no LTR extended capability. The root port is passed
  // over, so the latency keys appear only in entries of functions below it that have the
  // capability.
  if (ltr_cap != 0 && !root) {
    uint16_t snoop = static_cast<uint16_t>(
        ConfigBytes(platform, f.location, ltr_cap + kPciLtrMaxSnoopLatency, 2));
    uint16_t no_snoop = static_cast<uint16_t>(
        ConfigBytes(platform, f.location, ltr_cap + kPciLtrMaxNoSnoopLatency, 2));
    // The literal already ends in "0x", so substr(2) drops the prefix from the Hex text: offset
    // 0x100 prints as "@0x100".
    section.lines.push_back("    LTR capability @0x" + Hex(ltr_cap, 3).substr(2) + ": max snoop " +
                            LatencyText(snoop) + ", max no-snoop " + LatencyText(no_snoop));
    entry["max_snoop_latency"] = Hex(snoop, 4);
    entry["max_no_snoop_latency"] = Hex(no_snoop, 4);
  }
  functions.push_back(entry);
}

// Writes one text line and one JSON entry per link, found through the table entry at its upper
// end. The JSON reason holds the clock decision alone; the training remarks go into the text line,
// and flags such as retrained and waited become fields of their own.
void AddLinks(sim::Platform& platform, uint32_t port, ReportSection& section,
              nlohmann::json& links) {
  const PegDeviceList& list = GetPegState()->DeviceTable[port];
  const PegRootPortDecisions& d = GetPegState()->Decisions[port];
  for (uint32_t index = 0; index < list.Count; ++index) {
    // An entry that is not the upper end of a link has no link of its own to report. Skipping it
    // here also keeps ClockReason from giving an empty reason.
    if (d.Clock[index] == kPegClockNotALink) {
      continue;
    }
    Function f = EntryOf(port, index);
    uint32_t secondary = ConfigBytes(platform, f.location, kPciBridgeSecondaryBus, 1);
    std::string reason = ClockReason(port, index, f.location);
    std::string line = "link " + PciLocationText(f.location) + " -> bus " +
                       std::to_string(secondary) + ": " + reason;
    if ((d.Flags[index] & kPegEntryTrainingBusy) != 0) {
      line += "; still training before the retrain: clock mode kept, ASPM off";
    }
    if ((d.Flags[index] & kPegEntryRetrained) != 0) {
      line += "; retrained";
    }
    // Whether training ended is known only where the driver waited for it, so without
    // kPegEntryWaited the line says neither "trained" nor that it never finished.
    if ((d.Flags[index] & kPegEntryWaited) != 0) {
      line += (d.Flags[index] & kPegEntryTrainingTimeout) != 0
                  ? "; training never finished: clock mode restored, ASPM off"
                  : "; trained";
    }
    section.lines.push_back(line);
    links.push_back({{"upper", PciLocationText(f.location)},
                     {"secondary_bus", secondary},
                     {"common_clock", d.Clock[index] == kPegClockSet},
                     {"reason", reason},
                     {"retrained", (d.Flags[index] & kPegEntryRetrained) != 0},
                     {"waited", (d.Flags[index] & kPegEntryWaited) != 0},
                     {"training_timeout", (d.Flags[index] & kPegEntryTrainingFailed) != 0}});
  }
}

// The states the link rule took off the ends of each link: a state is enabled on a link only
// when both of its ends support it, and on no link whose training did not complete.
void AddLinkAspm(sim::Platform& platform, uint32_t port, ReportSection& section,
                 nlohmann::json& rules) {
  const PegDeviceList& list = GetPegState()->DeviceTable[port];
  const PegRootPortDecisions& d = GetPegState()->Decisions[port];
  for (uint32_t upper = 0; upper < list.Count; ++upper) {
    for (uint8_t state : {kPciExpAspmL0s, kPciExpAspmL1}) {
      // kPegNoEntry is both the "nothing found" value and the inner loop's condition to go on, so
      // the first match in table order is kept. A link with several functions at its lower end
      // thus gets one line per state, however many of them lost it.
      uint32_t dropped = kPegNoEntry;
      for (uint32_t index = 0; index < list.Count && dropped == kPegNoEntry; ++index) {
        // AspmLink gives the table index of the upper end of the link a function sits on, and
        // AspmDropped is a mask of the states taken off that function, in the same code as
        // AspmName.
        if (d.AspmLink[index] == upper && (d.AspmDropped[index] & state) != 0) {
          dropped = index;
        }
      }
      if (dropped == kPegNoEntry) {
        continue;
      }
      std::string link = PciLocationText(EntryOf(port, upper).location) + " -> ";
      std::string reason;
      // Failed training is tested first because it takes the states off whatever the ends support.
      // No single function is to blame then, so the link is named by its secondary bus.
      if ((d.Flags[upper] & kPegEntryTrainingFailed) != 0) {
        uint32_t secondary =
            ConfigBytes(platform, EntryOf(port, upper).location, kPciBridgeSecondaryBus, 1);
        link += "bus " + std::to_string(secondary);
        reason = "the link did not finish training";
      } else {
        uint32_t lacks = state == kPciExpAspmL0s ? d.LinkLacksL0s[upper] : d.LinkLacksL1[upper];
        // The lower end named is the function that lacks the state, unless the upper port itself
        // lacks it. With upper 0 and dropped 2, a lacks of 3 names the link from entry 0 to entry
        // 3 and blames entry 3; a lacks of 0 names entry 2 as the lower end and blames entry 0.
        uint32_t lower = lacks != upper ? lacks : dropped;
        link += PciLocationText(EntryOf(port, lower).location);
        reason =
            PciLocationText(EntryOf(port, lacks).location) + " does not support " + AspmName(state);
      }
      section.lines.push_back(std::string(AspmName(state)) + " off on " + link + ": " + reason);
      rules.push_back({{"link", link}, {"state", AspmName(state)}, {"reason", reason}});
    }
  }
}

// Builds the JSON object of one root port and appends its text lines on the way. AddFunction,
// AddLinks and AddLinkAspm all write to the same section, so the order of the calls is the order
// of the printed report.
nlohmann::json RootPort(sim::Platform& platform, uint32_t port, ReportSection& section) {
  // The port number doubles as the PCI function number: the root ports are functions of bus 0,
  // device 1.
  sim::PciLocation location{0, 1, static_cast<uint8_t>(port)};
  const PegDeviceList& list = GetPegState()->DeviceTable[port];
  nlohmann::json json = {{"location", PciLocationText(location)}};
  // An empty table means the port was not walked, either because it is absent or although it is
  // present. The early return leaves out the links, payload and aspm keys, so a reader of the JSON
  // must not expect them for such a port.
  if (list.Count == 0) {
    bool present = platform.machine().FindFunction(location) != nullptr;
    std::string why = GetPegState()->Decisions[port].BusesBeyondWindow
                          ? ": not walked: its buses lie beyond the configuration window's"
                          : ": not walked";
    section.lines.push_back("root port " + PciLocationText(location) +
                            (present ? why : ": absent"));
    json["present"] = present;
    json["functions"] = nlohmann::json::array();
    return json;
  }
  const PegRootPortDecisions& d = GetPegState()->Decisions[port];
  section.lines.push_back("root port " + PciLocationText(location) + ": " +
                          std::to_string(list.Count) + " function(s) in table order");
  json["present"] = true;
  nlohmann::json functions = nlohmann::json::array();
  for (uint32_t index = 0; index < list.Count; ++index) {
    AddFunction(platform, port, EntryOf(port, index), section, functions);
  }
  json["functions"] = functions;
  nlohmann::json links = nlohmann::json::array();
  AddLinks(platform, port, section, links);
  json["links"] = links;
  // The payload code is a power-of-two step from 128 bytes: code 0 is 128, code 1 is 256 and code
  // 5 is 4096.
  uint32_t bytes = 128u << d.PayloadCode;
  section.lines.push_back("payload " + std::to_string(bytes) + " bytes (code " +
                          std::to_string(d.PayloadCode) + "): " + PayloadReason(port));
  json["payload"] = {
      {"bytes", bytes}, {"code", d.PayloadCode}, {"decided_by", PayloadReason(port)}};
  uint32_t mode = GetPegState()->Policy.AspmMode[port];
  section.lines.push_back("ASPM mode " + std::to_string(mode) +
                          (d.Automatic ? " (automatic)" : "") + ": root port " +
                          AspmName(d.RootPortAspm) + ", functions masked to " +
                          AspmName(d.DeviceMask) + "; " + AspmReason(port));
  // AddLinkAspm has to run after the mode line above, so that the per-link exceptions print below
  // the setting they depart from.
  nlohmann::json rules = nlohmann::json::array();
  AddLinkAspm(platform, port, section, rules);
  json["aspm"] = {{"mode", mode},
                  {"automatic", d.Automatic != 0},
                  {"root_port", AspmName(d.RootPortAspm)},
                  {"device_mask", AspmName(d.DeviceMask)},
                  {"reason", AspmReason(port)},
                  {"link_rules", rules}};
  return json;
}

}  // namespace

ReportSection PcieLinksSection(sim::Platform& platform) {
  ReportSection section{
      "PCI Express links below the PEG root ports", "pcie_links", {}, nlohmann::json::object()};
  EFI_STATUS walk = GetPciEnumCompleteState()->LinkWalkStatus;
  section.json["walk_status"] = sim::StatusName(walk);
  // Returns before the tables and decisions of the PEG state are read, since no walk has filled
  // them. root_ports is still written, as an empty array, so the key exists on both paths.
  if (walk == EFI_NOT_READY) {
    section.lines.push_back(GetPciEnumCompleteState()->Outcome == kPcieLinkConfigurationDeferred
                                ? "not configured here: handed to the deferral port"
                                : "not configured: PCI enumeration did not complete");
    section.json["root_ports"] = nlohmann::json::array();
    return section;
  }
  section.lines.push_back("hierarchy walk: " + sim::StatusName(walk) + "; bus-number mask " +
                          Hex(GetPegState()->BusNumberMask, 2));
  section.json["bus_number_mask"] = Hex(GetPegState()->BusNumberMask, 2);
  nlohmann::json ports = nlohmann::json::array();
  // Absent ports are reported too, so a port's position in the JSON array equals its function
  // number.
  for (uint32_t port = 0; port < kPegFunctionCount; ++port) {
    ports.push_back(RootPort(platform, port, section));
  }
  section.json["root_ports"] = ports;
  // After a failed walk the ports above are still listed, but the host latency is reported only
  // when the walk succeeded. A value of 0 means that no override latency was gathered.
  if (walk == EFI_SUCCESS) {
    section.lines.push_back(
        "host latency (MCHBAR + 0x5D30): " + Hex(GetPegState()->HostLatency, 8) +
        (GetPegState()->HostLatency == 0 ? " (no override latency gathered)" : ""));
    section.json["host_latency"] = Hex(GetPegState()->HostLatency, 8);
  }
  return section;
}

// Writes the text dump of the machine's configuration space as it stands at the call, so it must
// run after the boot to show the final registers. The result and the error text are those of
// WriteArtifact.
bool WritePciArtifact(sim::Platform& platform, const std::filesystem::path& out_dir,
                      std::string* error) {
  std::string text = sim::FormatPciDump(platform.machine());
  return WriteArtifact(out_dir, "pci.lspci", text.data(), text.size(), error);
}

}  // namespace sadxe
