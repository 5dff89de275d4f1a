// Report section of the ACPI tables the boot installed (and the ones it replaced or removed);
// the acpi/*.dat artifacts.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "host/boot/platform_protocols.h"
#include "host/firmware/acpi_table_service.h"
#include "tools/sadxe/report.h"

namespace sadxe {

namespace {

// A file-name-safe form of a table's OEM table ID.
std::string FileNamePart(const std::string& text) {
  // Each unsafe character becomes one underscore, so "A B/1" gives "A_B_1". Different texts can
  // end up the same, which is why WriteAcpiArtifacts counts repeats on the converted name.
  std::string out;
  for (char c : text) {
    // The ranges are spelled out so that the result does not depend on the locale; a char with the
    // high bit set matches none of them and becomes an underscore.
    bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-' || c == '.';
    out += safe ? c : '_';
  }
  return out;
}

// Why a table is no longer installed: a later table of the same signature replaced it (each DMAR
// update installs a new copy), or the driver removed it.
std::string UninstalledReason(const std::vector<sim::AcpiTableRecord>& tables, size_t index) {
  const std::string signature = sim::AcpiSignature(tables[index].bytes);
  // The search starts after the table's own record and relies on the records standing in
  // installation order. Only the signature is compared, and the first match decides.
  for (size_t later = index + 1; later < tables.size(); ++later) {
    if (sim::AcpiSignature(tables[later].bytes) == signature) {
      return "replaced by a later " + Printable(signature) + " copy";
    }
  }
  return "uninstalled by the driver";
}

}  // namespace

ReportSection AcpiTablesSection(sim::Platform& platform) {
  ReportSection section{"ACPI tables installed", "acpi_tables", {}, nlohmann::json::array()};
  sim::AcpiTableService* service = platform.protocols().acpi_tables();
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
    // An empty string means the table is still installed: the text line then drops its parentheses
    // and the JSON reason becomes null. UninstalledReason must therefore not return an empty
    // string.
    const std::string removed = table.installed ? "" : UninstalledReason(tables, i);
    char line[200];
    std::snprintf(line, sizeof(line), "%-4s  %-8s  %5zu bytes  checksum %s%s%s%s",
                  signature.c_str(), id.c_str(), table.bytes.size(), valid ? "valid" : "INVALID",
                  removed.empty() ? "" : "  (", removed.c_str(), removed.empty() ? "" : ")");
    section.lines.push_back(line);
    // A bad checksum on a replaced or removed table shows in its line but raises no warning,
    // because the operating system is not given that table.
    if (!valid && table.installed) {
      section.warnings.push_back(signature + " " + id + " is installed with an invalid checksum");
    }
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

bool WriteAcpiArtifacts(sim::Platform& platform, const std::filesystem::path& out_dir,
                        std::string* error) {
  sim::AcpiTableService* service = platform.protocols().acpi_tables();
  if (service == nullptr) {
    // A board without the protocol has no tables to write, which counts as success.
    return true;
  }
  std::map<std::string, int> seen;
  for (const sim::AcpiTableRecord* table : service->Installed()) {
    std::string name = FileNamePart(sim::AcpiSignature(table->bytes));
    std::string id = FileNamePart(sim::AcpiOemTableIdText(table->bytes));
    if (!id.empty()) {
      name += "-" + id;
    }
    // Repeats are counted after the ID is appended, so tables that share a signature but not an ID
    // keep plain names. Two SSDT tables with the ID "Abc" become SSDT-Abc.dat and SSDT-Abc-2.dat;
    // without the suffix both would get the same file name.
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

}  // namespace sadxe
