// What the DMAR update dropped from the platform's template, and why where the driver's own data
// shows it: the template in the board's firmware file, the driver's scope rule table and which
// functions this machine has.
#include <cstring>
#include <string>
#include <vector>

#include "driver/acpi/dmar.h"
#include "tools/report/dmar_decode.h"
#include "tools/sadxe/report.h"

namespace sadxe {

namespace {

// The first raw section of the board's DMAR template file; empty when the board has none.
std::vector<uint8_t> DmarTemplateOf(const sim::Board& board) {
  for (const sim::FirmwareVolumeSpec& volume : board.firmware_volumes) {
    for (const sim::FirmwareFileSpec& file : volume.files) {
      if (std::memcmp(&file.guid, &kDmarTemplateFileGuid, sizeof(EFI_GUID)) == 0 &&
          !file.raw_sections.empty()) {
        return file.raw_sections.front().data;
      }
    }
  }
  return {};
}

bool HasScope(const sim::DmarInfo& table, uint16_t structure_type,
              const sim::DmarScopeInfo& scope) {
  for (const sim::DmarStructureInfo& s : table.structures) {
    if (s.type != structure_type) {
      continue;
    }
    for (const sim::DmarScopeInfo& kept : s.scopes) {
      if (kept.type == scope.type && kept.start_bus == scope.start_bus &&
          kept.device == scope.device && kept.function == scope.function) {
        return true;
      }
    }
  }
  return false;
}

std::string DropReason(sim::Platform& platform, const sim::DmarScopeInfo& scope) {
  const uint8_t rule = DmarScopeRuleFor(static_cast<uint16_t>(scope.device << 8 | scope.function));
  if (rule == kDmarScopeRuleUnlisted) {
    return "not in the driver's scope rule table";
  }
  const bool present =
      platform.machine().FindFunction(sim::PciLocation{0, scope.device, scope.function}) != nullptr;
  if (rule == kDmarScopeRuleDropIfAbsent && !present) {
    return "the function is absent on this board";
  }
  // The rules keep such a scope whatever the board has; it goes only with its structure's range.
  if (rule == kDmarScopeRuleKeep) {
    return "kept by the scope rules; removed with its structure (no range or no register base)";
  }
  return "removed by the driver's update although the function is present";
}

}  // namespace

void AddDmarDropped(sim::Platform& platform, const sim::DmarInfo& installed, ReportSection* section,
                    nlohmann::ordered_json* json) {
  const std::vector<uint8_t> bytes = DmarTemplateOf(platform.board());
  if (bytes.empty()) {
    return;
  }
  const sim::DmarInfo templ = sim::DecodeDmar(bytes);
  nlohmann::ordered_json dropped = nlohmann::ordered_json::array();
  // I/O APIC and HPET scopes get their locations from the HOB, so only endpoint and bridge
  // scopes can be matched between template and copy.
  for (const sim::DmarStructureInfo& s : templ.structures) {
    for (const sim::DmarScopeInfo& scope : s.scopes) {
      if ((scope.type != kDmarScopePciEndpoint && scope.type != kDmarScopePciBridge) ||
          HasScope(installed, s.type, scope)) {
        continue;
      }
      const std::string where = PciFunctionText(scope.start_bus, scope.device, scope.function);
      const std::string reason = DropReason(platform, scope);
      section->lines.push_back("dropped from the template: " + sim::DmarStructureName(s.type) +
                               " scope " + sim::DmarScopeTypeName(scope.type) + " " + where + " (" +
                               reason + ")");
      dropped.push_back({{"structure", sim::DmarStructureName(s.type)},
                         {"type", sim::DmarScopeTypeName(scope.type)},
                         {"pci_function", where},
                         {"reason", reason}});
    }
  }
  const size_t lost = templ.structures.size() > installed.structures.size()
                          ? templ.structures.size() - installed.structures.size()
                          : 0;
  if (lost > 0) {
    section->lines.push_back(std::to_string(lost) + " of the template's " +
                             std::to_string(templ.structures.size()) +
                             " structures dropped: no device scope was left in them");
  }
  (*json)["template_structures"] = templ.structures.size();
  (*json)["dropped_scopes"] = dropped;
}

}  // namespace sadxe
