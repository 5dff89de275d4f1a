// Report sections of the ACPI tables, the PCI-enumeration-complete work and the
// switchable-graphics root port; the acpi/*.dat artifacts.
#include <map>
#include <string>

#include "driver/core/sg_root_port.h"
#include "driver/platform/boot_script.h"
#include "driver/sequencing/pci_enum_complete.h"
#include "host/board/board_firmware.h"
#include "host/boot/platform_protocols.h"
#include "host/firmware/acpi_table_service.h"
#include "tools/sadxe/report.h"

namespace sadxe {

namespace {

// What happened to the PEG links, in one sentence: the deferral decision and the walk together.
std::string OutcomeText(const PciEnumCompleteState& state) {
  // LinkWalkStatus matters only for kPcieLinkConfigurationDoneHere, because in the other two
  // outcomes this driver did not walk the links itself. The switch has no default, so a compiler
  // that checks enum switches can point out a new outcome here. A value outside the enum falls
  // through to "unknown".
  switch (state.Outcome) {
    case kPcieLinkConfigurationPending:
      return "PCI enumeration complete was not signalled: no link work was done";
    case kPcieLinkConfigurationDeferred:
      return "deferred: the link configuration was handed to the deferral port's owner";
    case kPcieLinkConfigurationDoneHere:
      if (state.LinkWalkStatus == EFI_SUCCESS) {
        return "not deferred: this driver walked the PEG hierarchies and configured the links";
      }
      // EFI_NOT_READY gets its own sentence because the walk did not run at all. The return after
      // this one covers the remaining statuses, where it ran and failed, and names the status.
      if (state.LinkWalkStatus == EFI_NOT_READY) {
        return "not deferred, but the PEG hierarchy walk did not run (EFI_NOT_READY): no link "
               "was configured";
      }
      return "not deferred, but the PEG hierarchy walk failed (" +
             sim::StatusName(state.LinkWalkStatus) + "): the links were not configured";
  }
  return "unknown";
}

// Gives tools a stable JSON value beside the free wording of OutcomeText(). "done_here" says only
// who was responsible for the links: a walk that failed or did not run has the same key, so a
// consumer must also read link_walk_status.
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

// A file-name-safe form of a table's OEM table ID.
std::string FileNamePart(const std::string& text) {
  // Replaces one character with one underscore, so the length is kept: "A/B C" becomes "A_B_C".
  // Different inputs can therefore give the same name, which is one reason WriteAcpiArtifacts()
  // numbers repeated names.
  std::string out;
  for (char c : text) {
    // The ranges are spelled out instead of using isalnum(), whose answer depends on the locale
    // and which must not be given a negative char.
    bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-' || c == '.';
    out += safe ? c : '_';
  }
  return out;
}

size_t DeferralPortWrites(sim::Platform& platform, uint16_t port) {
  size_t writes = 0;
  for (const sim::PortWrite& write : platform.machine().port_writes()) {
    // Port 0 stands for "no deferral port", so the result is then 0 whatever the log holds.
    // Otherwise only single-byte writes of kDeferralRequest count; a wider write or another value
    // to the same port is not a deferral.
    if (port != 0 && write.port == port && write.width == 1 && write.value == kDeferralRequest) {
      ++writes;
    }
  }
  return writes;
}

// The host-bridge lock register as the hardware holds it now (read without an access record).
uint8_t HostBridgeLockRegister(sim::Platform& platform) {
  const sim::PciFunction* host_bridge = platform.machine().FindFunction(sim::PciLocation{0, 0, 0});
  // A PCI configuration read of an absent function gives all ones, so a machine without a function
  // at 0:0.0 is reported the same way.
  if (host_bridge == nullptr) {
    return 0xFF;
  }
  return static_cast<uint8_t>(host_bridge->config().Read(kHostBridgeLock, 1));
}

}  // namespace

namespace {

// Why a table is no longer installed: a later table of the same signature replaced it (each DMAR
// update installs a new copy), or the driver removed it.
std::string UninstalledReason(const std::vector<sim::AcpiTableRecord>& tables, size_t index) {
  // Meant for a table that is no longer installed; the caller checks that. Raw signatures are
  // compared and only the output goes through Printable(). With DMAR copies at indexes 2 and 5,
  // index 2 finds the one at 5 and counts as replaced, while a removed copy at 5 finds nothing
  // after it and counts as uninstalled by the driver.
  const std::string signature = sim::AcpiSignature(tables[index].bytes);
  for (size_t later = index + 1; later < tables.size(); ++later) {
    if (sim::AcpiSignature(tables[later].bytes) == signature) {
      return "replaced by a later " + Printable(signature) + " copy";
    }
  }
  return "uninstalled by the driver";
}

}  // namespace

// Lists the installed tables and the ones since removed, in the order of the service's records, so
// the successive copies of a table can be followed.
ReportSection AcpiTablesSection(sim::Platform& platform) {
  ReportSection section{"ACPI tables installed", "acpi_tables", {}, nlohmann::json::array()};
  sim::AcpiTableService* service = platform.protocols().acpi_tables();
  // A board without the service leaves the JSON as an empty array, the same as a board with no
  // tables; only the text tells the two apart.
  if (service == nullptr) {
    section.lines.push_back("no ACPI table protocol on this board");
    return section;
  }
  const std::vector<sim::AcpiTableRecord>& tables = service->tables();
  for (size_t i = 0; i < tables.size(); ++i) {
    const sim::AcpiTableRecord& table = tables[i];
    const std::string signature = Printable(sim::AcpiSignature(table.bytes));
    const std::string id = Printable(sim::AcpiOemTableIdText(table.bytes));
    const bool valid = sim::AcpiChecksumValid(table.bytes);
    // An empty string means "still installed". The text line and the JSON value below both test
    // for it.
    const std::string removed = table.installed ? "" : UninstalledReason(tables, i);
    char line[200];
    // One format serves both cases: for an installed table the last three strings are empty and
    // nothing follows the checksum. snprintf cuts a line that is too long for the buffer instead
    // of writing past its end.
    std::snprintf(line, sizeof(line), "%-4s  %-8s  %5zu bytes  checksum %s%s%s%s",
                  signature.c_str(), id.c_str(), table.bytes.size(), valid ? "valid" : "INVALID",
                  removed.empty() ? "" : "  (", removed.c_str(), removed.empty() ? "" : ")");
    section.lines.push_back(line);
    // A removed copy with a bad checksum still shows INVALID in its line but raises no warning,
    // since it is no longer among the installed tables.
    if (!valid && table.installed) {
      section.warnings.push_back(signature + " " + id + " is installed with an invalid checksum");
    }
    // Each inner pair starts with a string, so nlohmann::json builds an object here and not an
    // array of arrays.
    section.json.push_back({{"signature", signature},
                            {"oem_table_id", id},
                            {"length", table.bytes.size()},
                            {"checksum_valid", valid},
                            {"installed", table.installed},
                            {"uninstalled_because",
                             removed.empty() ? nlohmann::json(nullptr) : nlohmann::json(removed)},
                            {"key", table.key}});
  }
  if (section.lines.empty()) {
    section.lines.push_back("none");
  }
  return section;
}

ReportSection PciEnumCompleteSection(sim::Platform& platform) {
  ReportSection section{
      "PCI enumeration complete", "pci_enumeration_complete", {}, nlohmann::json::object()};
  const PciEnumCompleteState& state = *GetPciEnumCompleteState();
  uint16_t port = state.DeferralPort;
  size_t writes = DeferralPortWrites(platform, port);
  uint8_t lock = HostBridgeLockRegister(platform);
  // Both the text and the JSON take the lock state from this single read, so they cannot disagree.
  bool locked = (lock & kHostBridgeLockBit) != 0;

  section.lines.push_back("outcome: " + OutcomeText(state));
  section.lines.push_back("link-walk status: " + sim::StatusName(state.LinkWalkStatus));
  section.lines.push_back(port == 0 ? std::string("deferral port: none")
                                    : "deferral port: " + Hex(port, 4) + ", " +
                                          std::to_string(writes) + " write(s) of 0");
  section.lines.push_back("host-bridge register 0x88: " + Hex(lock, 2) +
                          (locked ? " (lock bit set)" : " (lock bit clear)"));
  section.json["outcome"] = OutcomeKey(state.Outcome);
  section.json["outcome_text"] = OutcomeText(state);
  section.json["link_walk_status"] = sim::StatusName(state.LinkWalkStatus);
  // Null tells a consumer that there is no deferral port. The write count below is 0 in that case,
  // but it is also 0 for a real port that was never written.
  section.json["deferral_port"] =
      port == 0 ? nlohmann::json(nullptr) : nlohmann::json(Hex(port, 4));
  section.json["deferral_port_writes"] = writes;
  section.json["lock_register"] = Hex(lock, 2);
  section.json["locked"] = locked;
  return section;
}

ReportSection SgRootPortSection(sim::Platform& platform) {
  (void)platform;
  ReportSection section{
      "Switchable-graphics root port", "sg_root_port", {}, nlohmann::json::object()};
  // The port and the series are reported independently: a series can be shown without a root port,
  // and the other way round.
  UINT8 series = GetSgRootPortState()->ChipsetSeries;
  if (SgRootPortPresent()) {
    section.lines.push_back("root port: " +
                            PciFunctionText(0, GetSgRootPortState()->SgRootPortDevice,
                                            GetSgRootPortState()->SgRootPortFunction));
    section.json["pci_function"] = PciFunctionText(0, GetSgRootPortState()->SgRootPortDevice,
                                                   GetSgRootPortState()->SgRootPortFunction);
  } else {
    section.lines.push_back("root port: none");
    section.json["pci_function"] = nullptr;
  }
  section.lines.push_back(series == kChipsetSeriesUnknown
                              ? std::string("chipset series: not determined or no table row")
                              : "chipset series: " + std::to_string(series));
  // The UINT8 becomes a JSON number, and std::to_string() above promotes it to int, so neither
  // form prints it as a character.
  section.json["chipset_series"] =
      series == kChipsetSeriesUnknown ? nlohmann::json(nullptr) : nlohmann::json(series);
  return section;
}

bool WriteAcpiArtifacts(sim::Platform& platform, const std::filesystem::path& out_dir,
                        std::string* error) {
  sim::AcpiTableService* service = platform.protocols().acpi_tables();
  // Having no table service is not a failure: there is nothing to write, and *error stays
  // untouched.
  if (service == nullptr) {
    return true;
  }
  std::map<std::string, int> seen;
  // Only tables still installed are written; removed copies appear in the report section alone.
  for (const sim::AcpiTableRecord* table : service->Installed()) {
    std::string name = FileNamePart(sim::AcpiSignature(table->bytes));
    std::string id = FileNamePart(sim::AcpiOemTableIdText(table->bytes));
    if (!id.empty()) {
      name += "-" + id;
    }
    // Counts by the name before any number is added. A new map entry starts at 0, so the first
    // table gets 1 and no suffix: two SSDTs with the ID "X" become SSDT-X.dat and SSDT-X-2.dat.
    int count = ++seen[name];
    if (count > 1) {
      name += "-" + std::to_string(count);
    }
    // The first failure ends the loop with the error from WriteArtifact(). Files written before it
    // are left in place.
    if (!WriteArtifact(out_dir, "acpi/" + name + ".dat", table->bytes.data(), table->bytes.size(),
                       error)) {
      return false;
    }
  }
  return true;
}

}  // namespace sadxe
