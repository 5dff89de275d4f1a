// Report section of the PCI-enumeration-complete work: whether the PEG link configuration was
// deferred or done here, the deferral port's writes and the host-bridge lock.
#include <string>

#include "driver/sequencing/pci_enum_complete.h"
#include "host/board/board_firmware.h"
#include "tools/sadxe/report.h"

namespace sadxe {

namespace {

// What happened to the PEG links, in one sentence: the deferral decision and the walk together.
std::string OutcomeText(const PciEnumCompleteState& state) {
  // With no default label, a compiler can warn when an enumerator is added without a case. A value
  // that matches no case reaches the last return.
  switch (state.Outcome) {
    case kPcieLinkConfigurationPending:
      return "PCI enumeration complete was not signalled: no link work was done";
    case kPcieLinkConfigurationDeferred:
      return "deferred: the link configuration was handed to the deferral port's owner";
    // This outcome says only that the driver kept the link work; the walk's status decides what
    // came of it. EFI_NOT_READY gets its own sentence because it stands for a walk that did not
    // run, while the final return names the status of one that failed.
    case kPcieLinkConfigurationDoneHere:
      if (state.LinkWalkStatus == EFI_SUCCESS) {
        return "not deferred: this driver walked the PEG hierarchies and configured the links";
      }
      if (state.LinkWalkStatus == EFI_NOT_READY) {
        return "not deferred, but the PEG hierarchy walk did not run (EFI_NOT_READY): no link "
               "was configured";
      }
      return "not deferred, but the PEG hierarchy walk failed (" +
             sim::StatusName(state.LinkWalkStatus) + "): the links were not configured";
  }
  return "unknown";
}

// One-word values for the JSON outcome field, so that a program can compare them without parsing
// the sentence from OutcomeText. A new outcome needs a case in both functions.
const char* OutcomeKey(PcieLinkConfigurationOutcome outcome) {
  switch (outcome) {
    case kPcieLinkConfigurationPending:
      return "pending";
    case kPcieLinkConfigurationDoneHere:
      return "done_here";
    case kPcieLinkConfigurationDeferred:
      return "deferred";
  }
  return "unknown";
}

// Counts the matching entries in the machine's port log. Width and value must both match, so a
// two-byte write or another value sent to the same port adds nothing. Port 0 stands for "no
// deferral port" and gives 0, even if the log holds a write to port 0.
size_t DeferralPortWrites(sim::Platform& platform, uint16_t port) {
  size_t writes = 0;
  for (const sim::PortWrite& write : platform.machine().port_writes()) {
    if (port != 0 && write.port == port && write.width == 1 && write.value == kDeferralRequest) {
      ++writes;
    }
  }
  return writes;
}

// The host-bridge lock register as the hardware holds it now (read without an access record).
uint8_t HostBridgeLockRegister(sim::Platform& platform) {
  const sim::PciFunction* host_bridge = platform.machine().FindFunction(sim::PciLocation{0, 0, 0});
  // With no function at 0/0/0 the result is all ones, as a PCI byte read gives when no device
  // answers.
  if (host_bridge == nullptr) {
    return 0xFF;
  }
  return static_cast<uint8_t>(host_bridge->config().Read(kHostBridgeLock, 1));
}

}  // namespace

ReportSection PciEnumCompleteSection(sim::Platform& platform) {
  ReportSection section{
      "PCI enumeration complete", "pci_enumeration_complete", {}, nlohmann::json::object()};
  const PciEnumCompleteState& state = *GetPciEnumCompleteState();
  uint16_t port = state.DeferralPort;
  size_t writes = DeferralPortWrites(platform, port);
  uint8_t lock = HostBridgeLockRegister(platform);
  bool locked = (lock & kHostBridgeLockBit) != 0;

  section.lines.push_back("outcome: " + OutcomeText(state));
  section.lines.push_back("link-walk status: " + sim::StatusName(state.LinkWalkStatus));
  // Port 0 prints as "none" here and becomes a JSON null below; the write count still goes into
  // the JSON, as 0.
  section.lines.push_back(port == 0 ? std::string("deferral port: none")
                                    : "deferral port: " + Hex(port, 4) + ", " +
                                          std::to_string(writes) + " write(s) of 0");
  section.lines.push_back("host-bridge register 0x88: " + Hex(lock, 2) +
                          (locked ? " (lock bit set)" : " (lock bit clear)"));
  section.json["outcome"] = OutcomeKey(state.Outcome);
  section.json["outcome_text"] = OutcomeText(state);
  section.json["link_walk_status"] = sim::StatusName(state.LinkWalkStatus);
  section.json["deferral_port"] =
      port == 0 ? nlohmann::json(nullptr) : nlohmann::json(Hex(port, 4));
  section.json["deferral_port_writes"] = writes;
  section.json["lock_register"] = Hex(lock, 2);
  section.json["locked"] = locked;
  return section;
}

}  // namespace sadxe
