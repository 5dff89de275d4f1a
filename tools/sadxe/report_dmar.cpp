// Report sections of the DMAR table (the installed copy decoded, and how many copies the boot
// installed) and of the legacy region (the PAM state of the 16 segments, the cache attributes
// the driver asked for, and the board's Legacy Region 2 calls); the dmar/copy-N.dat artifacts.
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/acpi/dmar_layout.h"
#include "driver/legacy_region/legacy_region.h"
#include "host/boot/legacy_region_calls.h"
#include "host/boot/platform_protocols.h"
#include "host/firmware/acpi_table_service.h"
#include "host/firmware/dmar_decode.h"
#include "host/machine/register_models.h"
#include "tools/sadxe/report.h"

namespace sadxe {

namespace {

constexpr int kSegmentCount = kPamSegmentCount;
// Segments 0..11 share registers 0x81..0x86 in pairs; 12..15 share bits 5:4 of 0x80.
constexpr int kFirstSharedSegment = 12;

struct Flag {
  uint8_t bit;
  const char* name;
  const char* key;
};
const Flag kHeaderFlags[] = {
    {kDmarFlagInterruptRemap, "interrupt remapping", "interrupt_remapping"},
    {kDmarFlagX2ApicOptOut, "x2APIC opt-out", "x2apic_opt_out"},
    {kDmarFlagDmaControlOptIn, "DMA control opt-in", "dma_control_opt_in"},
};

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

std::string OemTableIdText(uint64_t id) {
  std::string text;
  for (int i = 0; i < 8; ++i) {
    char c = static_cast<char>(id >> (8 * i));
    text += c == 0 ? ' ' : c;
  }
  return text;
}

void AddStructure(const sim::DmarStructureInfo& s, ReportSection* section,
                  nlohmann::json* structures) {
  nlohmann::json json;
  json["type"] = sim::DmarStructureName(s.type);
  json["offset"] = Hex(s.offset, 3);
  json["length"] = s.length;
  std::string line = sim::DmarStructureName(s.type) + " " + OffsetText(s.offset) + ", " +
                     std::to_string(s.length) + " bytes: ";
  if (s.type == kDmarTypeDrhd) {
    line += "register base " + Hex(s.base, 8);
    if (s.flags & kDrhdFlagIncludePciAll) {
      line += ", all other devices";
    }
    json["flags"] = Hex(s.flags, 2);
    json["register_base"] = Hex(s.base, 8);
  } else if (s.type == kDmarTypeRmrr) {
    line += Hex(s.base, 8) + ".." + Hex(s.limit, 8);
    json["base"] = Hex(s.base, 8);
    json["limit"] = Hex(s.limit, 8);
  }
  json["segment"] = s.segment;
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

// Read and write enables of one segment: the even segment of a register uses bits 1:0, the odd
// one bits 5:4; the four segments from 0xF0000 share bits 5:4 of register 0x80.
struct SegmentState {
  uint32_t reg;
  int shift;
  bool read;
  bool write;
};

SegmentState Segment(const std::array<uint8_t, 7>& pam, int index) {
  SegmentState s;
  if (index >= kFirstSharedSegment) {
    s.reg = kHostBridgePam0;
    s.shift = 4;
  } else {
    s.reg = kHostBridgePam0 + 1 + static_cast<uint32_t>(index / 2);
    s.shift = (index % 2) * 4;
  }
  uint8_t field = static_cast<uint8_t>(pam[s.reg - kHostBridgePam0] >> s.shift);
  s.read = (field & 1) != 0;
  s.write = (field & 2) != 0;
  return s;
}

const char* SegmentText(const SegmentState& s) {
  if (s.read && s.write) {
    return "DRAM read/write";
  }
  if (s.read) {
    return "DRAM read-only (write-protected)";
  }
  if (s.write) {
    return "DRAM write-only";
  }
  return "PCI (not decoded to DRAM)";
}

std::string AttributeText(uint64_t attributes) {
  switch (attributes) {
    case 0x1:
      return "UC";
    case 0x4:
      return "WT";
    case 0x1000:
      return "WP";
    default:
      return Hex(attributes);
  }
}

std::string StatusText(EFI_STATUS status) {
  switch (status) {
    case EFI_SUCCESS:
      return "EFI_SUCCESS";
    case EFI_INVALID_PARAMETER:
      return "EFI_INVALID_PARAMETER";
    case EFI_UNSUPPORTED:
      return "EFI_UNSUPPORTED";
    case EFI_NOT_FOUND:
      return "EFI_NOT_FOUND";
    case EFI_DEVICE_ERROR:
      return "EFI_DEVICE_ERROR";
    default:
      return Hex(status, 16);
  }
}

// PAM registers 0x80..0x86 as hex strings.
nlohmann::json PamJson(const std::array<uint8_t, 7>& pam) {
  nlohmann::json json = nlohmann::json::array();
  for (uint8_t value : pam) {
    json.push_back(Hex(value, 2));
  }
  return json;
}

std::string RangeText(uint64_t base, uint64_t length) {
  if (length == 0) {
    return Hex(base, 5) + " (length 0)";
  }
  return Hex(base, 5) + ".." + Hex(base + length - 1, 5);
}

}  // namespace

ReportSection DmarSection(sim::Platform& platform) {
  ReportSection section;
  section.title = "DMAR";
  section.key = "dmar";
  nlohmann::ordered_json json;
  std::vector<const sim::AcpiTableRecord*> copies = DmarCopies(platform);
  const sim::AcpiTableRecord* installed = nullptr;
  for (const sim::AcpiTableRecord* copy : copies) {
    if (copy->installed) {
      installed = copy;
    }
  }
  json["copies_installed_during_boot"] = copies.size();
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
      flags += std::string(any ? "," : "") + " " + flag.name;
      any = true;
    }
  }
  section.lines.push_back(flags + (any ? "" : " none") + "; host address width " +
                          std::to_string(info.host_address_width + 1) + " bits");
  nlohmann::json structures = nlohmann::json::array();
  for (const sim::DmarStructureInfo& s : info.structures) {
    AddStructure(s, &section, &structures);
  }
  AddDmarDropped(platform, info, &section, &json);
  if (!info.valid) {
    section.lines.push_back("malformed: " + Printable(info.error));
    section.warnings.push_back("the installed DMAR is malformed: " + Printable(info.error));
  }
  if (!info.checksum_valid) {
    section.warnings.push_back("the installed DMAR's checksum is invalid");
  }
  json["installed"] = {{"length", info.length},
                       {"checksum_valid", info.checksum_valid},
                       {"valid", info.valid},
                       {"oem_id", oem_id},
                       {"oem_table_id", oem_table_id},
                       {"oem_revision", info.oem_revision},
                       {"creator_id", creator_id},
                       {"creator_revision", Hex(info.creator_revision, 8)},
                       {"host_address_width_bits", info.host_address_width + 1},
                       {"flags", Hex(info.flags, 2)},
                       {"flag_names", flag_json},
                       {"structures", structures}};
  section.json = json;
  return section;
}

ReportSection LegacyRegionSection(sim::Platform& platform) {
  ReportSection section;
  section.title = "Legacy region (PAM)";
  section.key = "legacy_region";
  nlohmann::ordered_json json;
  std::array<uint8_t, 7> pam = sim::ReadPamRegisters(platform.machine());
  std::string registers = "registers 0x80..0x86:";
  for (uint8_t value : pam) {
    registers += " " + Hex(value, 2);
  }
  section.lines.push_back(registers);
  json["pam_registers"] = PamJson(pam);
  nlohmann::json segments = nlohmann::json::array();
  for (int i = 0; i < kSegmentCount; ++i) {
    SegmentState s = Segment(pam, i);
    uint32_t start = kLegacyRegionStart + static_cast<uint32_t>(i) * kPamSegmentSize;
    std::string bits = "[" + std::to_string(s.shift + 1) + ":" + std::to_string(s.shift) + "]";
    section.lines.push_back(RangeText(start, kPamSegmentSize) + "  " + Hex(s.reg, 2) + bits + "  " +
                            SegmentText(s));
    segments.push_back({{"start", Hex(start, 5)},
                        {"register", Hex(s.reg, 2)},
                        {"bits", bits},
                        {"read_dram", s.read},
                        {"write_dram", s.write}});
  }
  json["segments"] = segments;

  sim::LegacyRegionServices& services = sim::LegacyRegionServicesOf(platform);
  nlohmann::json attributes = nlohmann::json::array();
  if (services.cpu_arch != nullptr) {
    for (const sim::MemoryAttributeCall& call : services.cpu_arch->calls()) {
      section.lines.push_back("SetMemoryAttributes " + RangeText(call.base, call.length) + " " +
                              AttributeText(call.attributes));
      attributes.push_back({{"base", Hex(call.base, 5)},
                            {"length", Hex(call.length)},
                            {"attributes", AttributeText(call.attributes)}});
    }
  } else {
    section.lines.push_back("no CPU architectural protocol: no cache attributes set");
  }
  json["memory_attribute_calls"] = attributes;

  nlohmann::json calls = nlohmann::json::array();
  for (const sim::LegacyRegionCallResult& r : services.legacy_region_calls) {
    std::string line = "board call " + r.call.service + "(" + Hex(r.call.start, 5) + ", " +
                       Hex(r.call.length) +
                       (r.call.service == "Decode" ? std::string(", On=") + (r.call.on ? "1" : "0")
                                                   : std::string()) +
                       ") -> " + StatusText(r.status);
    if (r.granularity) {
      line += ", granularity " + Hex(*r.granularity);
    }
    section.lines.push_back(line);
    calls.push_back({{"service", r.call.service},
                     {"start", Hex(r.call.start, 5)},
                     {"length", Hex(r.call.length)},
                     {"on", r.call.on},
                     {"status", StatusText(r.status)},
                     {"granularity", r.granularity ? nlohmann::json(Hex(*r.granularity))
                                                   : nlohmann::json(nullptr)},
                     {"pam_after", PamJson(r.pam_after)}});
  }
  json["board_calls"] = calls;
  section.json = json;
  return section;
}

bool WriteDmarArtifacts(sim::Platform& platform, const std::filesystem::path& out_dir,
                        std::string* error) {
  std::vector<const sim::AcpiTableRecord*> copies = DmarCopies(platform);
  for (size_t i = 0; i < copies.size(); ++i) {
    if (!WriteArtifact(out_dir, "dmar/copy-" + std::to_string(i + 1) + ".dat",
                       copies[i]->bytes.data(), copies[i]->bytes.size(), error)) {
      return false;
    }
  }
  return true;
}

}  // namespace sadxe
