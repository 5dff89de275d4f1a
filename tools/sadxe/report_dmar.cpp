// Report section of the DMAR table (the installed copy decoded, and how many copies the boot
// installed); the dmar/copy-N.dat artifacts.
#include <string>
#include <vector>

#include "driver/acpi/dmar.h"
#include "driver/acpi/dmar_layout.h"
#include "host/boot/platform_protocols.h"
#include "host/firmware/acpi_table_service.h"
#include "tools/report/dmar_check.h"
#include "tools/report/dmar_decode.h"
#include "tools/sadxe/report.h"

namespace sadxe {

namespace {

// A header flag: its mask in the flags byte, its wording in the text line and its key in the JSON.
struct Flag {
  uint8_t bit;
  const char* name;
  const char* key;
};
// DmarSection walks this table for both the text and the JSON, so a new row adds the flag to both.
// Bits without a row still show in the raw flags value.
const Flag kHeaderFlags[] = {
    {kDmarFlagInterruptRemap, "interrupt remapping", "interrupt_remapping"},
    {kDmarFlagX2ApicOptOut, "x2APIC opt-out", "x2apic_opt_out"},
    {kDmarFlagDmaControlOptIn, "DMA control opt-in", "dma_control_opt_in"},
};

// Collects the DMAR records in the order of the service's list, including copies that are no
// longer installed. The pointers refer to the service's own records, so they must not be kept
// across a change to that list.
std::vector<const sim::AcpiTableRecord*> DmarCopies(sim::Platform& platform) {
  std::vector<const sim::AcpiTableRecord*> copies;
  sim::AcpiTableService* service = platform.protocols().acpi_tables();
  if (service == nullptr) {
    return copies;
  }
  for (const sim::AcpiTableRecord& record : service->tables()) {
    if (sim::AcpiSignature(record.bytes) == "DMAR") {
      copies.push_back(&record);
    }
  }
  return copies;
}

// The enumeration ID is printed only for I/O APIC and HPET scopes, where it tells which unit is
// meant. ScopeJson gives it for every scope type.
std::string ScopeText(const sim::DmarScopeInfo& scope) {
  std::string text = sim::DmarScopeTypeName(scope.type) + " " +
                     PciFunctionText(scope.start_bus, scope.device, scope.function);
  if (scope.type == kDmarScopeIoApic || scope.type == kDmarScopeHpet) {
    text += " (enumeration ID " + Hex(scope.enumeration_id, 2) + ")";
  }
  return text;
}

nlohmann::json ScopeJson(const sim::DmarScopeInfo& scope) {
  nlohmann::json json;
  json["type"] = sim::DmarScopeTypeName(scope.type);
  json["enumeration_id"] = Hex(scope.enumeration_id, 2);
  json["pci_function"] = PciFunctionText(scope.start_bus, scope.device, scope.function);
  return json;
}

// The ID was read as a 64-bit number, so its first character is the lowest byte and the loop
// shifts upwards from there. A zero byte becomes a space, which keeps the text eight characters
// long: 0x31324241 gives "AB21" and four spaces.
std::string OemTableIdText(uint64_t id) {
  std::string text;
  for (int i = 0; i < 8; ++i) {
    char c = static_cast<char>(id >> (8 * i));
    text += c == 0 ? ' ' : c;
  }
  return text;
}

// Adds one remapping structure to the text and to the JSON array. The caller passes the structures
// in table order, and that order is kept.
void AddStructure(const sim::DmarStructureInfo& s, ReportSection* section,
                  nlohmann::json* structures) {
  nlohmann::json json;
  json["type"] = sim::DmarStructureName(s.type);
  json["offset"] = Hex(s.offset, 3);
  json["length"] = s.length;
  std::string line = sim::DmarStructureName(s.type) + " " + OffsetText(s.offset) + ", " +
                     std::to_string(s.length) + " bytes: ";
  // The type decides which fields apply: a DRHD has flags and a register base, an RMRR has a base
  // and a limit. The JSON gets just the keys of its type, so a reader must check "type" before
  // looking for them.
  if (s.type == kDmarTypeDrhd) {
    line += "register base " + Hex(s.base, 8);
    // With this flag the unit covers the devices of its segment that no other unit lists, so its
    // own scope list does not name all it handles.
    if (s.flags & kDrhdFlagIncludePciAll) {
      line += ", all other devices";
    }
    json["flags"] = Hex(s.flags, 2);
    json["register_base"] = Hex(s.base, 8);
  } else if (s.type == kDmarTypeRmrr) {
    // The limit is the address of the last byte, not one past it: 0x7B800000..0x7BFFFFFF is a
    // range of 8 MB.
    line += Hex(s.base, 8) + ".." + Hex(s.limit, 8);
    json["base"] = Hex(s.base, 8);
    json["limit"] = Hex(s.limit, 8);
  }
  json["segment"] = s.segment;
  // The structure's line goes in before its scopes, so the indented scope lines appear below it.
  section->lines.push_back(line);
  nlohmann::json scopes = nlohmann::json::array();
  for (const sim::DmarScopeInfo& scope : s.scopes) {
    section->lines.push_back("  scope " + ScopeText(scope));
    scopes.push_back(ScopeJson(scope));
  }
  if (s.scopes.empty()) {
    section->lines.push_back("  no device scopes");
  }
  json["scopes"] = scopes;
  structures->push_back(json);
}

}  // namespace

// Picks the installed copy, decodes it and reports it with three separate judgements: whether it
// decodes, whether its checksum holds and whether it keeps the rules of CheckDmar. A table can
// pass one and fail another.
ReportSection DmarSection(sim::Platform& platform) {
  ReportSection section;
  section.title = "DMAR";
  section.key = "dmar";
  nlohmann::ordered_json json;
  std::vector<const sim::AcpiTableRecord*> copies = DmarCopies(platform);
  const sim::AcpiTableRecord* installed = nullptr;
  // The loop does not stop at a match, so if several copies were marked installed, the last one
  // would be reported.
  for (const sim::AcpiTableRecord* copy : copies) {
    if (copy->installed) {
      installed = copy;
    }
  }
  json["copies_installed_during_boot"] = copies.size();
  // The number of copies is still given here, which tells a boot that never installed a DMAR (0
  // copies) from one that removed it again. "installed" is null in the JSON in both cases.
  if (installed == nullptr) {
    section.lines.push_back("no DMAR table installed (" + std::to_string(copies.size()) + " cop" +
                            (copies.size() == 1 ? "y" : "ies") +
                            " installed and removed during the boot)");
    json["installed"] = nullptr;
    section.json = json;
    return section;
  }
  sim::DmarInfo info = sim::DecodeDmar(installed->bytes);
  section.lines.push_back(std::to_string(info.length) + " bytes, copy " +
                          std::to_string(copies.size()) + " of the boot, checksum " +
                          (info.checksum_valid ? "valid" : "INVALID"));
  const std::string oem_id = Printable(info.oem_id);
  const std::string oem_table_id = Printable(OemTableIdText(info.oem_table_id));
  const std::string creator_id = Printable(info.creator_id);
  section.lines.push_back("OEM ID \"" + oem_id + "\", OEM table ID \"" + oem_table_id +
                          "\", OEM revision " + std::to_string(info.oem_revision) + ", creator \"" +
                          creator_id + "\" " + Hex(info.creator_revision, 8));
  std::string flags = "flags " + Hex(info.flags, 2) + ":";
  nlohmann::ordered_json flag_json;
  bool any = false;
  for (const Flag& flag : kHeaderFlags) {
    bool set = (info.flags & flag.bit) != 0;
    flag_json[flag.key] = set;
    if (set) {
      // The comma depends on an earlier flag having been added, so two set flags read "interrupt
      // remapping, DMA control opt-in" after the colon. If none of the known flags is set, the
      // line says "none".
      flags += std::string(any ? "," : "") + " " + flag.name;
      any = true;
    }
  }
  // The table stores the address width minus one, so a stored 38 is reported as 39 bits, here and
  // in the JSON.
  section.lines.push_back(flags + (any ? "" : " none") + "; host address width " +
                          std::to_string(info.host_address_width + 1) + " bits");
  nlohmann::json structures = nlohmann::json::array();
  for (const sim::DmarStructureInfo& s : info.structures) {
    AddStructure(s, &section, &structures);
  }
  AddDmarDropped(platform, info, &section, &json);
  // The structures decoded before the error was met are already listed above; this adds the reason
  // the decoder gave.
  if (!info.valid) {
    section.lines.push_back("malformed: " + Printable(info.error));
    section.warnings.push_back("the installed DMAR is malformed: " + Printable(info.error));
  }
  if (!info.checksum_valid) {
    section.warnings.push_back("the installed DMAR's checksum is invalid");
  }
  // The rules are checked on the raw bytes against the modelled machine, and also when decoding
  // failed.
  const std::vector<sim::DmarRuleBroken> broken =
      sim::CheckDmar(installed->bytes, sim::DmarCheckMachineOf(platform.machine()));
  nlohmann::json broken_json = nlohmann::json::array();
  for (const sim::DmarRuleBroken& rule : broken) {
    section.lines.push_back("breaks a rule: " + sim::DmarRuleText(rule));
    section.warnings.push_back("the installed DMAR breaks a rule: " + sim::DmarRuleText(rule));
    broken_json.push_back(
        {{"rule", rule.rule}, {"offset", Hex(rule.offset, 3)}, {"text", rule.text}});
  }
  json["installed"] = {{"length", info.length},
                       {"checksum_valid", info.checksum_valid},
                       {"valid", info.valid},
                       {"rules_kept", broken.empty()},
                       {"broken_rules", broken_json},
                       {"oem_id", oem_id},
                       {"oem_table_id", oem_table_id},
                       {"oem_revision", info.oem_revision},
                       {"creator_id", creator_id},
                       {"creator_revision", Hex(info.creator_revision, 8)},
                       {"host_address_width_bits", info.host_address_width + 1},
                       {"flags", Hex(info.flags, 2)},
                       {"flag_names", flag_json},
                       {"structures", structures}};
  // The assignment replaces the section's JSON as a whole, so every key has to be in the local
  // object before this point.
  section.json = json;
  return section;
}

// Writes each copy of the boot, also those since replaced or removed, so that successive updates
// can be compared. WriteAcpiArtifacts covers only the installed tables.
bool WriteDmarArtifacts(sim::Platform& platform, const std::filesystem::path& out_dir,
                        std::string* error) {
  std::vector<const sim::AcpiTableRecord*> copies = DmarCopies(platform);
  for (size_t i = 0; i < copies.size(); ++i) {
    // Numbering starts at 1 in list order, so copy-1.dat is the first copy. A failed write ends
    // the loop and leaves the files already written in place.
    if (!WriteArtifact(out_dir, "dmar/copy-" + std::to_string(i + 1) + ".dat",
                       copies[i]->bytes.data(), copies[i]->bytes.size(), error)) {
      return false;
    }
  }
  return true;
}

}  // namespace sadxe
