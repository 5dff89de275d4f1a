// Report section of the graphics work: the IgdOpRegion field by field, the discrete OpRegion,
// the switchable-graphics SaNvsArea fields, the DMAR copy installed at End of DXE and any video
// ROM the legacy BIOS was asked to run; the opregion.bin and discrete-opregion.bin artifacts.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/acpi/dmar_layout.h"
#include "driver/core/driver_state.h"
#include "driver/core/sa_nvs_area.h"
#include "driver/graphics/igd_opregion.h"
#include "host/boot/graphics_protocols.h"
#include "host/boot/platform_protocols.h"
#include "host/firmware/acpi_table_service.h"
#include "tools/report/dmar_decode.h"
#include "tools/sadxe/report.h"

namespace sadxe {

namespace {

// Fills the low bytes of a zeroed value, which gives the right number only on a little-endian
// host: 02 00 00 01 with width 4 reads as 0x01000002. The width must not exceed 8. Copying also
// lets a field sit at an unaligned address.
uint64_t ReadLe(const uint8_t* bytes, size_t width) {
  uint64_t value = 0;
  std::memcpy(&value, bytes, width);
  return value;
}

std::string HexBytes(const uint8_t* bytes, size_t count) {
  std::string text;
  // Holds a space, two digits and the terminator, the longest piece written per byte.
  char byte[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(byte, sizeof(byte), i == 0 ? "%02X" : " %02X", bytes[i]);
    text += byte;
  }
  return text;
}

// Printable ASCII of a fixed-size field, up to its first zero byte.
std::string AsciiField(const uint8_t* bytes, size_t size) {
  std::string text;
  // The size is tested before the byte is read, so a field that fills its whole space without a
  // zero byte is still read within bounds.
  for (size_t i = 0; i < size && bytes[i] != 0; ++i) {
    text += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
  }
  return text;
}

// A UTF-16 field up to its terminator, as ASCII ('.' for other code units).
std::string Utf16Field(const uint8_t* bytes, size_t units) {
  std::string text;
  for (size_t i = 0; i < units; ++i) {
    // The index counts 16-bit units, hence the doubled byte offset.
    uint16_t unit = static_cast<uint16_t>(ReadLe(bytes + 2 * i, 2));
    if (unit == 0) {
      break;
    }
    text += (unit >= 0x20 && unit < 0x7F) ? static_cast<char>(unit) : '.';
  }
  return text;
}

struct Field {
  const char* name;
  size_t offset;
  size_t width;
};

// Numeric fields of the IgdOpRegion (the text and array fields are shown by their own lines).
const Field kOpRegionNumbers[] = {
    {"Size", offsetof(IGD_OPREGION, Size), 4},
    {"Version", offsetof(IGD_OPREGION, Version), 4},
    {"Mailboxes", offsetof(IGD_OPREGION, Mailboxes), 4},
    {"PlatformConfig", offsetof(IGD_OPREGION, PlatformConfig), 4},
    {"BacklightBrightness", offsetof(IGD_OPREGION, BacklightBrightness), 4},
    {"PanelFitting", offsetof(IGD_OPREGION, PanelFitting), 4},
    {"CurrentBacklightLevel", offsetof(IGD_OPREGION, CurrentBacklightLevel), 4},
    {"PowerConservation", offsetof(IGD_OPREGION, PowerConservation), 4},
    {"PlatformEvents", offsetof(IGD_OPREGION, PlatformEvents), 4},
};

// Pads the name to 24 characters so that the offsets line up in a column; offset 0x60 prints as
// "@0x060". The buffer leaves room for a name of 54 characters, and a longer one would cut into
// the offset.
std::string FieldLine(const char* name, size_t offset, const std::string& value) {
  char prefix[64];
  std::snprintf(prefix, sizeof(prefix), "%-24s @0x%03zX  ", name, offset);
  return prefix + value;
}

// One field of the IgdOpRegion for the report, kept until all are sorted by offset.
struct ShownField {
  size_t offset;
  const char* name;
  std::string text;
  nlohmann::json json;  // the field's JSON members besides name and offset
};

// How many leading bytes of a binary block are shown: the Vbt, the discrete OpRegion and a video
// ROM image.
constexpr size_t kFirstBytes = 16;

// Reads the region through the pointer in the driver's graphics state, gathers one row per field
// and then writes each row to both the text and the JSON. Without a region the JSON key is still
// present, as null, so a reader can tell "not created" from a missing section.
void DescribeOpRegion(sim::Platform& platform, ReportSection* section) {
  const uint8_t* region =
      reinterpret_cast<const uint8_t*>(GetGraphicsState()->IgdOpRegionProtocol.OpRegion);
  // The subscript creates the key, and the reference lets the assignments below fill the section's
  // own JSON directly.
  nlohmann::json& json = section->json["igd_opregion"];
  if (region == nullptr) {
    section->lines.push_back("IgdOpRegion: not created");
    json = nullptr;
    return;
  }
  // Asked separately from the pointer, because the region can exist while its protocol is not
  // installed.
  bool installed = platform.dxe().HasProtocol(kIgdOpRegionProtocolGuid);
  section->lines.push_back(
      "IgdOpRegion at " + Hex(reinterpret_cast<uintptr_t>(region), 8) + ", 8192 bytes" +
      (installed ? ", IgdOpRegionProtocol installed" : ", no protocol (the IGD does not answer)"));
  json["address"] = Hex(reinterpret_cast<uintptr_t>(region), 8);
  json["protocol_installed"] = installed;
  std::vector<ShownField> shown;
  std::string signature = AsciiField(region, kIgdOpRegionSignatureSize);
  shown.push_back({0, "Signature", "\"" + signature + "\"", {{"text", signature}}});
  for (const Field& field : kOpRegionNumbers) {
    // Eight digits match the four-byte width of every entry in the table.
    std::string value = Hex(ReadLe(region + field.offset, field.width), 8);
    shown.push_back({field.offset, field.name, value, {{"value", value}}});
  }
  const uint8_t* vbios = region + offsetof(IGD_OPREGION, VbiosVersion);
  // The same four bytes are shown as hex and as text, so a version that is not readable ASCII can
  // still be identified.
  shown.push_back({offsetof(IGD_OPREGION, VbiosVersion),
                   "VbiosVersion",
                   HexBytes(vbios, 4) + "  \"" + AsciiField(vbios, 4) + "\"",
                   {{"bytes", HexBytes(vbios, 4)}, {"text", AsciiField(vbios, 4)}}});
  // The limit passed here counts UTF-16 units, not bytes.
  std::string gop = Utf16Field(region + offsetof(IGD_OPREGION, GopVersion), kGopVersionUnits);
  shown.push_back(
      {offsetof(IGD_OPREGION, GopVersion), "GopVersion", "\"" + gop + "\"", {{"text", gop}}});
  std::string levels;
  nlohmann::json level_values = nlohmann::json::array();
  for (size_t i = 0; i < kBacklightLevelCount; ++i) {
    uint64_t level = ReadLe(region + offsetof(IGD_OPREGION, BacklightLevelMap) + 2 * i, 2);
    levels += (i == 0 ? "" : " ") + Hex(level, 4);
    level_values.push_back(Hex(level, 4));
  }
  shown.push_back({offsetof(IGD_OPREGION, BacklightLevelMap),
                   "BacklightLevelMap",
                   levels,
                   {{"values", level_values}}});
  const uint8_t* vbt = region + offsetof(IGD_OPREGION, Vbt);
  // The 16-bit size field is used only after the "$VBT" signature matches; otherwise its bytes
  // could be anything. A missing signature and a zero size both read as "empty" in the text, while
  // the JSON still carries the first bytes. Size bytes 00 12 give 0x1200.
  uint64_t vbt_size = std::memcmp(vbt, "$VBT", 4) == 0 ? ReadLe(vbt + 0x18, 2) : 0;
  std::string vbt_text = vbt_size == 0 ? "empty"
                                       : Hex(vbt_size, 4) + " bytes (its size field), first " +
                                             HexBytes(vbt, kFirstBytes);
  shown.push_back(
      {offsetof(IGD_OPREGION, Vbt), "Vbt", vbt_text,
       nlohmann::json{{"size", vbt_size}, {"first_bytes", HexBytes(vbt, kFirstBytes)}}});
  // The rows were gathered by kind, numbers first and then text and arrays; sorting puts them in
  // the order of the memory layout.
  std::stable_sort(shown.begin(), shown.end(),
                   [](const ShownField& a, const ShownField& b) { return a.offset < b.offset; });
  nlohmann::json fields = nlohmann::json::array();
  for (const ShownField& field : shown) {
    section->lines.push_back("  " + FieldLine(field.name, field.offset, field.text));
    nlohmann::json entry = {{"name", field.name}, {"offset", Hex(field.offset, 3)}};
    // Merging overwrites equal keys, so a row's own JSON must not use "name" or "offset".
    entry.update(field.json);
    fields.push_back(entry);
  }
  json["fields"] = fields;
}

// Describes the block the driver built and then searches the machine's functions for one whose
// register holds its address, which shows whether the block was handed to a device.
void DescribeDiscreteOpRegion(sim::Platform& platform, ReportSection* section) {
  nlohmann::json& json = section->json["discrete_opregion"];
  const uint8_t* block = GetGraphicsState()->DiscreteOpRegion;
  if (block == nullptr) {
    section->lines.push_back("Discrete OpRegion: not built");
    json = nullptr;
    return;
  }
  size_t size = GetGraphicsState()->DiscreteOpRegionSize;
  // Only the low 32 bits are kept, to match the four-byte register compared below. They are the
  // full address only for a block under 4 GiB.
  uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
  json["address"] = Hex(address, 8);
  json["size"] = size;
  // The minimum keeps a block shorter than 16 bytes from being read past its end.
  json["first_bytes"] = HexBytes(block, std::min(size, kFirstBytes));
  std::string line = "Discrete OpRegion at " + Hex(address, 8) + ", " + Hex(size) + " bytes";
  // The device that was pointed at it, if any.
  nlohmann::json device = nullptr;
  for (const auto& [location, function] : platform.machine().functions()) {
    // Functions on bus 0 are passed over, so only devices behind a bridge are considered. Each
    // match is added to the text line, and the JSON holds the last one, in decimal such as
    // "1/0/0".
    if (location.bus != 0 && function->config().Read(0xFC, 4) == address) {
      char text[32];
      std::snprintf(text, sizeof(text), "%u/%u/%u", location.bus, location.device,
                    location.function);
      device = text;
      line += std::string(", register 0xFC of ") + text;
    }
  }
  if (device.is_null()) {
    line += ", no device points at it";
  }
  json["device"] = device;
  section->lines.push_back(line);
  // The whole four-byte field must fit: at offset 0x060 the block needs at least 0x64 bytes, and a
  // shorter one gets neither the line nor the key. The offset in the label is a literal and has to
  // follow the structure if the field moves.
  if (size >= offsetof(IGD_OPREGION, PlatformConfig) + 4) {
    std::string config = Hex(ReadLe(block + offsetof(IGD_OPREGION, PlatformConfig), 4), 8);
    section->lines.push_back("  " + FieldLine("PlatformConfig", 0x060, config));
    json["platform_config"] = config;
  }
  section->lines.push_back("  first bytes " + HexBytes(block, std::min(size, kFirstBytes)));
}

// Owns its name, unlike Field, because the names with a port index are built at run time and a
// plain pointer to them would dangle.
struct NvsField {
  std::string name;
  size_t offset;
  size_t width;
};

// The SaNvsArea fields that SgEndOfDxe and SetupDiscreteOpRegion write, named as the area's
// structure names them.
std::vector<NvsField> SgNvsFields() {
  std::vector<NvsField> fields = {{"SgMode", offsetof(SA_NVS_AREA, SgMode), 1}};
  struct Member {
    const char* name;
    size_t offset;
    size_t width;
  };
  // Offsets here are relative to one port's structure; the loop below adds the position of that
  // port.
  const Member members[] = {
      {"Enable", offsetof(SA_NVS_SG_PORT, Enable), 1}, {"B1", offsetof(SA_NVS_SG_PORT, B1), 1},
      {"D2", offsetof(SA_NVS_SG_PORT, D2), 4},         {"B6", offsetof(SA_NVS_SG_PORT, B6), 1},
      {"B7", offsetof(SA_NVS_SG_PORT, B7), 1},         {"D8", offsetof(SA_NVS_SG_PORT, D8), 4},
      {"BC", offsetof(SA_NVS_SG_PORT, BC), 1},
  };
  // Seven members for each of three ports give 21 rows. A member's offset is the start of the
  // array, plus the port number times the structure size, plus the member's own offset.
  for (size_t port = 0; port < 3; ++port) {
    for (const Member& member : members) {
      fields.push_back(
          {"SgPort[" + std::to_string(port) + "]." + member.name,
           offsetof(SA_NVS_AREA, SgPort) + port * sizeof(SA_NVS_SG_PORT) + member.offset,
           member.width});
    }
  }
  fields.push_back({"SgGpioSupport", offsetof(SA_NVS_AREA, SgGpioSupport), 2});
  fields.push_back({"SgSubsystemId", offsetof(SA_NVS_AREA, SgSubsystemId), 2});
  fields.push_back({"Peg0EndpointCapOffset", offsetof(SA_NVS_AREA, Peg0EndpointCapOffset), 1});
  fields.push_back({"Peg1EndpointCapOffset", offsetof(SA_NVS_AREA, Peg1EndpointCapOffset), 1});
  fields.push_back({"Peg2EndpointCapOffset", offsetof(SA_NVS_AREA, Peg2EndpointCapOffset), 1});
  // These are separate arrays with one element per port, so each steps by its own element size:
  // SgPortDD[2] lies 8 bytes after the array's start, PegSecondaryBus[2] only 2.
  for (size_t port = 0; port < 3; ++port) {
    std::string index = "[" + std::to_string(port) + "]";
    fields.push_back({"PegSecondaryBus" + index, offsetof(SA_NVS_AREA, PegSecondaryBus) + port, 1});
    fields.push_back({"SgPortDD" + index, offsetof(SA_NVS_AREA, SgPortDD) + 4 * port, 4});
    fields.push_back({"SgPortBH" + index, offsetof(SA_NVS_AREA, SgPortBH) + port, 1});
  }
  fields.push_back({"SgRootPortNumber", offsetof(SA_NVS_AREA, SgRootPortNumber), 1});
  fields.push_back({"SgRootPortConfigAddress", offsetof(SA_NVS_AREA, SgRootPortConfigAddress), 4});
  fields.push_back({"DiscreteOpRegionAddress", offsetof(SA_NVS_AREA, DiscreteOpRegionAddress), 4});
  // The loop above pushes the three arrays port by port, which interleaves them; sorting brings
  // each array's elements together again.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const NvsField& a, const NvsField& b) { return a.offset < b.offset; });
  return fields;
}

void DescribeSgNvs(ReportSection* section) {
  const uint8_t* area = reinterpret_cast<const uint8_t*>(GetSaCoreState()->SaNvsAreaProtocol.Area);
  nlohmann::json fields = nlohmann::json::array();
  section->lines.push_back("Switchable graphics and OpRegion fields of the SaNvsArea (non-zero):");
  // A missing area is reported like one whose listed fields are all zero: the text says "none" and
  // the JSON array is empty.
  if (area != nullptr) {
    for (const NvsField& field : SgNvsFields()) {
      uint64_t value = ReadLe(area + field.offset, field.width);
      // Zero fields are left out of the text and the JSON alike, so a field absent from a report
      // with an area present reads as zero.
      if (value == 0) {
        continue;
      }
      // Two digits per byte show the field's width: a one-byte 2 prints as 0x02, a four-byte 2 as
      // 0x00000002.
      std::string text = Hex(value, static_cast<int>(field.width * 2));
      section->lines.push_back("  " + FieldLine(field.name.c_str(), field.offset, text));
      fields.push_back({{"name", field.name}, {"offset", Hex(field.offset, 3)}, {"value", text}});
    }
  }
  if (fields.empty()) {
    section->lines.push_back("  none");
  }
  section->json["sg_nvs_fields"] = fields;
}

// Picks the installed table from the records of the ACPI table service, decodes it and extracts
// the two facts about the graphics device: the base of its remapping unit and its reserved memory
// range.
void DescribeFinalDmar(sim::Platform& platform, ReportSection* section) {
  nlohmann::json& json = section->json["dmar"];
  const sim::AcpiTableService* tables = platform.protocols().acpi_tables();
  size_t copies = 0;
  // Points into the service's own list, so that list must not change before the decoding below.
  const sim::AcpiTableRecord* installed = nullptr;
  if (tables != nullptr) {
    for (const sim::AcpiTableRecord& record : tables->tables()) {
      if (sim::AcpiSignature(record.bytes) == "DMAR") {
        ++copies;
        // Every DMAR record is counted, installed or not, but only an installed one replaces the
        // pointer, so the last installed record wins.
        installed = record.installed ? &record : installed;
      }
    }
  }
  json["copies"] = copies;
  if (installed == nullptr) {
    section->lines.push_back("DMAR: " + std::to_string(copies) + " copies, none installed");
    json["installed"] = nullptr;
    return;
  }
  sim::DmarInfo info = sim::DecodeDmar(installed->bytes);
  // Both start as null and stay so when no scope matches, which keeps their keys in the JSON.
  nlohmann::json igd_unit = nullptr;
  nlohmann::json stolen = nullptr;
  for (const sim::DmarStructureInfo& structure : info.structures) {
    for (const sim::DmarScopeInfo& scope : structure.scopes) {
      // The graphics device is 00:02.0. A matching scope under a DRHD gives the unit's base and
      // one under an RMRR gives the memory range; other structure types are ignored.
      if (scope.start_bus != 0 || scope.device != 2 || scope.function != 0) {
        continue;
      }
      if (structure.type == kDmarTypeDrhd) {
        igd_unit = Hex(structure.base, 8);
      } else if (structure.type == kDmarTypeRmrr) {
        stolen = {{"base", Hex(structure.base, 8)}, {"limit", Hex(structure.limit, 8)}};
      }
    }
  }
  json["installed"] = {{"copy", copies},
                       {"length", info.length},
                       {"igd_unit_base", igd_unit},
                       {"igd_stolen_memory", stolen}};
  // The null tests come before the string conversions because converting a JSON null to a string
  // throws.
  std::string line =
      "DMAR installed: copy " + std::to_string(copies) + " of the boot, " +
      std::to_string(info.length) + " bytes; IGD unit " +
      (igd_unit.is_null() ? std::string("absent") : "at " + igd_unit.get<std::string>()) +
      "; IGD stolen memory " +
      (stolen.is_null()
           ? std::string("absent")
           : stolen["base"].get<std::string>() + ".." + stolen["limit"].get<std::string>());
  section->lines.push_back(line);
}

void DescribeVideoRomRuns(sim::Platform& platform, ReportSection* section) {
  nlohmann::json runs = nlohmann::json::array();
  // A borrowed pointer; the platform's graphics protocols keep ownership.
  const sim::LegacyBios* bios = sim::GraphicsProtocolsOf(platform).legacy_bios.get();
  if (bios != nullptr) {
    for (const sim::FarCallRecord& call : bios->far_calls()) {
      std::string first = call.image.empty() ? "" : HexBytes(call.image.data(), kFirstBytes);
      section->lines.push_back("Video ROM run: FarCall86 " + Hex(call.segment, 4) + ":" +
                               Hex(call.offset, 4) + ", AH " + Hex(call.registers.H.AH, 2) +
                               ", image " + std::to_string(call.image.size()) + " bytes, first " +
                               first);
      runs.push_back({{"segment", Hex(call.segment, 4)},
                      {"offset", Hex(call.offset, 4)},
                      {"ah", Hex(call.registers.H.AH, 2)},
                      {"image_size", call.image.size()},
                      {"first_bytes", first}});
    }
  }
  if (runs.empty()) {
    // The text tells a machine without a legacy BIOS from one whose BIOS was never called. The
    // JSON has an empty array in both cases.
    section->lines.push_back(bios == nullptr ? "Video ROM runs: none (no legacy BIOS)"
                                             : "Video ROM runs: none");
  }
  section->json["video_rom_runs"] = runs;
}

}  // namespace

// The order of the calls sets the order of the text lines. Each helper writes its own JSON key and
// uses nothing from the others, so a new one can be placed anywhere.
ReportSection GraphicsSection(sim::Platform& platform) {
  ReportSection section{"Graphics", "graphics", {}, nlohmann::json::object()};
  DescribeOpRegion(platform, &section);
  DescribeDiscreteOpRegion(platform, &section);
  DescribeSgNvs(&section);
  DescribeFinalDmar(platform, &section);
  DescribeVideoRomRuns(platform, &section);
  return section;
}

// A region that was never created is not an error: its file is left out and the result is still
// true. The first failed write ends the function, so opregion.bin may already exist when the
// second one fails.
bool WriteGraphicsArtifacts(sim::Platform& platform, const std::filesystem::path& out_dir,
                            std::string* error) {
  (void)platform;
  const void* region = GetGraphicsState()->IgdOpRegionProtocol.OpRegion;
  if (region != nullptr &&
      !WriteArtifact(out_dir, "opregion.bin", region, kIgdOpRegionSize, error)) {
    return false;
  }
  if (GetGraphicsState()->DiscreteOpRegion != nullptr &&
      !WriteArtifact(out_dir, "discrete-opregion.bin", GetGraphicsState()->DiscreteOpRegion,
                     GetGraphicsState()->DiscreteOpRegionSize, error)) {
    return false;
  }
  return true;
}

}  // namespace sadxe
