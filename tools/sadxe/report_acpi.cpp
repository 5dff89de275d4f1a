// Report sections of the ACPI tables, the S3 boot script, the PCI-enumeration-complete work and
// the switchable-graphics root port; the acpi/*.dat and bootscript.json artifacts.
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

std::string OutcomeText(PcieLinkConfigurationOutcome outcome) {
  switch (outcome) {
    case kPcieLinkConfigurationPending:
      return "pending (PCI enumeration complete not seen)";
    case kPcieLinkConfigurationDoneHere:
      return "not deferred: this driver configures the links";
    case kPcieLinkConfigurationDeferred:
      return "link configuration handed to the deferral port";
  }
  return "unknown";
}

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
  std::string out;
  for (char c : text) {
    bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-' || c == '.';
    out += safe ? c : '_';
  }
  return out;
}

nlohmann::json RecordJson(size_t index, const sim::BootScriptRecord& record) {
  nlohmann::ordered_json json;
  json["index"] = index;
  json["opcode"] = sim::BootScriptOpcodeName(record.opcode);
  json["opcode_value"] = record.opcode;
  json["width"] = record.width;
  json["address"] = record.address;
  json["value"] = record.value;
  if (record.opcode == EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE ||
      record.opcode == EFI_BOOT_SCRIPT_MEM_POLL_OPCODE) {
    json["mask"] = record.mask;
  }
  if (record.opcode == EFI_BOOT_SCRIPT_MEM_POLL_OPCODE) {
    json["duration"] = record.duration;
    json["loop_count"] = record.loop_count;
  }
  json["text"] = sim::DescribeRecord(record);
  return json;
}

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
  if (host_bridge == nullptr) {
    return 0xFF;
  }
  return static_cast<uint8_t>(host_bridge->config().Read(kHostBridgeLock, 1));
}

}  // namespace

ReportSection AcpiTablesSection(sim::Platform& platform) {
  ReportSection section{"ACPI tables installed", "acpi_tables", {}, nlohmann::json::array()};
  sim::AcpiTableService* service = platform.protocols().acpi_tables();
  if (service == nullptr) {
    section.lines.push_back("no ACPI table protocol on this board");
    return section;
  }
  for (const sim::AcpiTableRecord& table : service->tables()) {
    std::string signature = sim::AcpiSignature(table.bytes);
    std::string id = sim::AcpiOemTableIdText(table.bytes);
    bool valid = sim::AcpiChecksumValid(table.bytes);
    char line[160];
    std::snprintf(line, sizeof(line), "%-4s  %-8s  %5zu bytes  checksum %s%s", signature.c_str(),
                  id.c_str(), table.bytes.size(), valid ? "valid" : "INVALID",
                  table.installed ? "" : "  (uninstalled)");
    section.lines.push_back(line);
    section.json.push_back({{"signature", signature},
                            {"oem_table_id", id},
                            {"length", table.bytes.size()},
                            {"checksum_valid", valid},
                            {"installed", table.installed},
                            {"key", table.key}});
  }
  if (section.lines.empty()) {
    section.lines.push_back("none");
  }
  return section;
}

ReportSection BootScriptSection(sim::Platform& platform) {
  ReportSection section{"S3 boot script", "boot_script", {}, nlohmann::json::object()};
  const sim::BootScriptRecorder& script = platform.boot_script();
  nlohmann::json records = nlohmann::json::array();
  for (size_t i = 0; i < script.records().size(); ++i) {
    section.lines.push_back(sim::DescribeRecord(script.records()[i]));
    records.push_back(RecordJson(i, script.records()[i]));
  }
  section.lines.push_back(std::to_string(script.records().size()) + " record(s), " +
                          std::to_string(script.refused()) +
                          " refused (script full, or closed at End of DXE)");
  section.json["records"] = records;
  section.json["refused"] = script.refused();
  section.json["capacity"] = script.capacity();
  return section;
}

ReportSection PciEnumCompleteSection(sim::Platform& platform) {
  ReportSection section{
      "PCI enumeration complete", "pci_enumeration_complete", {}, nlohmann::json::object()};
  const PciEnumCompleteState& state = *GetPciEnumCompleteState();
  uint16_t port = state.DeferralPort;
  size_t writes = DeferralPortWrites(platform, port);
  uint8_t lock = HostBridgeLockRegister(platform);
  bool locked = (lock & kHostBridgeLockBit) != 0;

  section.lines.push_back("outcome: " + OutcomeText(state.Outcome));
  // The driver runs no PEG hierarchy walk: its status stays EFI_NOT_READY.
  section.lines.push_back("link-walk status: " + sim::StatusName(state.LinkWalkStatus) +
                          (state.LinkWalkStatus == EFI_NOT_READY ? " (walk not run)" : ""));
  section.lines.push_back(port == 0 ? std::string("deferral port: none")
                                    : "deferral port: " + Hex(port, 4) + ", " +
                                          std::to_string(writes) + " write(s) of 0");
  section.lines.push_back("host-bridge register 0x88: " + Hex(lock, 2) +
                          (locked ? " (lock bit set)" : " (lock bit clear)"));
  section.json["outcome"] = OutcomeKey(state.Outcome);
  section.json["link_walk_status"] = sim::StatusName(state.LinkWalkStatus);
  section.json["deferral_port"] = port;
  section.json["deferral_port_writes"] = writes;
  section.json["lock_register"] = lock;
  section.json["locked"] = locked;
  return section;
}

ReportSection SgRootPortSection(sim::Platform& platform) {
  (void)platform;
  ReportSection section{
      "Switchable-graphics root port", "sg_root_port", {}, nlohmann::json::object()};
  UINT8 series = GetSgRootPortState()->ChipsetSeries;
  if (SgRootPortPresent()) {
    section.lines.push_back("root port: 0/" +
                            std::to_string(GetSgRootPortState()->SgRootPortDevice) + "/" +
                            std::to_string(GetSgRootPortState()->SgRootPortFunction));
    section.json["device"] = GetSgRootPortState()->SgRootPortDevice;
    section.json["function"] = GetSgRootPortState()->SgRootPortFunction;
  } else {
    section.lines.push_back("root port: none");
    section.json["device"] = nullptr;
    section.json["function"] = nullptr;
  }
  section.lines.push_back(series == kChipsetSeriesUnknown
                              ? std::string("chipset series: not determined or no table row")
                              : "chipset series: " + std::to_string(series));
  section.json["chipset_series"] =
      series == kChipsetSeriesUnknown ? nlohmann::json(nullptr) : nlohmann::json(series);
  return section;
}

bool WriteAcpiArtifacts(sim::Platform& platform, const std::filesystem::path& out_dir,
                        std::string* error) {
  sim::AcpiTableService* service = platform.protocols().acpi_tables();
  if (service == nullptr) {
    return true;
  }
  std::map<std::string, int> seen;
  for (const sim::AcpiTableRecord* table : service->Installed()) {
    std::string name = FileNamePart(sim::AcpiSignature(table->bytes));
    std::string id = FileNamePart(sim::AcpiOemTableIdText(table->bytes));
    if (!id.empty()) {
      name += "-" + id;
    }
    int count = ++seen[name];
    if (count > 1) {
      name += "-" + std::to_string(count);
    }
    if (!WriteArtifact(out_dir, "acpi/" + name + ".dat", table->bytes.data(), table->bytes.size(),
                       error)) {
      return false;
    }
  }
  return true;
}

bool WriteBootScriptArtifact(sim::Platform& platform, const std::filesystem::path& out_dir,
                             std::string* error) {
  const sim::BootScriptRecorder& script = platform.boot_script();
  nlohmann::ordered_json json;
  nlohmann::json records = nlohmann::json::array();
  for (size_t i = 0; i < script.records().size(); ++i) {
    records.push_back(RecordJson(i, script.records()[i]));
  }
  json["capacity"] = script.capacity();
  json["refused"] = script.refused();
  json["records"] = records;
  std::string text = json.dump(2) + "\n";
  return WriteArtifact(out_dir, "bootscript.json", text.data(), text.size(), error);
}

}  // namespace sadxe
