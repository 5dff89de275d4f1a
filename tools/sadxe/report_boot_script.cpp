// Report section of the S3 boot script, each record decoded to the PCI function and register it
// reaches (configuration-window addresses and the 0xCF8/0xCFC pair); the bootscript.json
// artifact.
#include <optional>
#include <string>

#include "driver/platform/boot_script.h"
#include "driver/platform/pci_config.h"
#include "host/firmware/boot_script_recorder.h"
#include "tools/sadxe/report.h"

namespace sadxe {

namespace {

// One bus takes 32 devices x 8 functions x 4 KB = 1 MB, so the bus number is in address bits 20 to
// 27 and 256 buses fill the window.
constexpr uint64_t kConfigWindowSize = 256ULL << 20;  // 256 buses of 1 MB
constexpr uint32_t kConfigAddressEnable = 0x80000000;
constexpr uint64_t kConfigDataPortCount = 4;  // 0xCFC..0xCFF

// A register of a PCI function, as a record reaches it.
struct PciTarget {
  unsigned bus;
  unsigned device;
  unsigned function;
  unsigned reg;
};

// The upper bound is exclusive, and an address outside the window has no PCI target. Inside it the
// offset splits into bus, device, function and register: 0x1FA0A4 gives bus 1, device 31, function
// 2, register 0x0A4.
std::optional<PciTarget> WindowTarget(uint64_t address) {
  if (address < kPciExpressBaseAddress || address >= kPciExpressBaseAddress + kConfigWindowSize) {
    return std::nullopt;
  }
  const uint64_t offset = address - kPciExpressBaseAddress;
  return PciTarget{
      static_cast<unsigned>((offset >> 20) & 0xFF), static_cast<unsigned>((offset >> 15) & 0x1F),
      static_cast<unsigned>((offset >> 12) & 0x7), static_cast<unsigned>(offset & 0xFFF)};
}

// Without the enable bit the value selects no configuration register, so there is no target. The
// low two bits are dropped because the address port selects a whole dword: 0x8000FA40 gives bus 0,
// device 31, function 2, register 0x40.
std::optional<PciTarget> PortTarget(uint32_t config_address) {
  if ((config_address & kConfigAddressEnable) == 0) {
    return std::nullopt;
  }
  return PciTarget{(config_address >> 16) & 0xFF, (config_address >> 11) & 0x1F,
                   (config_address >> 8) & 0x7, config_address & 0xFC};
}

// Follows the records in order: a write to 0xCF8 selects the register that the next accesses
// to 0xCFC..0xCFF reach.
class RecordDecoder {
 public:
  // The target of a record, and whether the record only selects it (a 0xCF8 write).
  std::optional<PciTarget> Decode(const sim::BootScriptRecord& record, bool* selects) {
    *selects = false;
    // Records other than I/O writes are matched by address against the memory-mapped window, and
    // they leave the current selection as it is.
    if (record.opcode != EFI_BOOT_SCRIPT_IO_WRITE_OPCODE) {
      return WindowTarget(record.address);
    }
    if (record.address == kPciConfigAddressPort) {
      // A value without the enable bit clears the selection, so data-port writes after it get no
      // target instead of being credited to the register selected earlier.
      selected_ = PortTarget(static_cast<uint32_t>(record.value));
      *selects = selected_.has_value();
      return selected_;
    }
    if (selected_ && record.address >= kPciConfigDataPort &&
        record.address < kPciConfigDataPort + kConfigDataPortCount) {
      // Works on a copy so that the selection stays for the next access. The port's distance from
      // 0xCFC picks the byte in the dword: with register 0x88 selected, a write to 0xCFE reaches
      // 0x8A.
      PciTarget target = *selected_;
      target.reg += static_cast<unsigned>(record.address - kPciConfigDataPort);
      return target;
    }
    return std::nullopt;
  }

 private:
  // Carries over from record to record, so a decoder must see one script from its first record, in
  // order, and must not be used again for a second pass.
  std::optional<PciTarget> selected_;
};

// Bits of a PI width code (0 = 8-bit ... 3 = 64-bit); null for a code outside them.
nlohmann::ordered_json WidthBits(uint8_t width) {
  // The width doubles with each code: code 2 gives 8 << 2 = 32 bits. Larger codes have no plain
  // bit count here and become null.
  if (width > EfiBootScriptWidthUint64) {
    return nullptr;
  }
  return 8 << width;
}

std::string TargetText(const PciTarget& target) {
  return PciFunctionText(target.bus, target.device, target.function) + " reg " + Hex(target.reg, 3);
}

// The mask, pci_function and register keys are present in each record, as null where they do not
// apply. duration and loop_count exist only for poll records, so a consumer must test for them.
nlohmann::ordered_json RecordJson(size_t index, const sim::BootScriptRecord& record,
                                  const std::optional<PciTarget>& target) {
  nlohmann::ordered_json json;
  json["index"] = index;
  json["opcode"] = sim::BootScriptOpcodeName(record.opcode);
  json["opcode_value"] = record.opcode;
  json["width_bits"] = WidthBits(record.width);
  json["address"] = Hex(record.address);
  json["value"] = Hex(record.value);
  json["mask"] = nullptr;
  if (record.opcode == EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE ||
      record.opcode == EFI_BOOT_SCRIPT_MEM_POLL_OPCODE) {
    json["mask"] = Hex(record.mask);
  }
  if (record.opcode == EFI_BOOT_SCRIPT_MEM_POLL_OPCODE) {
    json["duration"] = record.duration;
    json["loop_count"] = record.loop_count;
  }
  json["pci_function"] = nullptr;
  json["register"] = nullptr;
  if (target) {
    json["pci_function"] = PciFunctionText(target->bus, target->device, target->function);
    json["register"] = Hex(target->reg, 3);
  }
  json["text"] = sim::DescribeRecord(record);
  return json;
}

nlohmann::ordered_json RecordsJson(const sim::BootScriptRecorder& script) {
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  // A new decoder for each call keeps a selection left by an earlier pass from leaking into the
  // first records of this one.
  RecordDecoder decoder;
  for (size_t i = 0; i < script.records().size(); ++i) {
    bool selects = false;
    const std::optional<PciTarget> target = decoder.Decode(script.records()[i], &selects);
    records.push_back(RecordJson(i, script.records()[i], target));
  }
  return records;
}

}  // namespace

// Walks the script twice, once for the text and once through RecordsJson(), each time with its own
// decoder. Both follow the same rules, so line and JSON record name the same target.
ReportSection BootScriptSection(sim::Platform& platform) {
  ReportSection section{"S3 boot script", "boot_script", {}, nlohmann::json::object()};
  const sim::BootScriptRecorder& script = platform.boot_script();
  RecordDecoder decoder;
  for (const sim::BootScriptRecord& record : script.records()) {
    bool selects = false;
    const std::optional<PciTarget> target = decoder.Decode(record, &selects);
    std::string line = sim::DescribeRecord(record);
    if (target) {
      // "selects" marks a 0xCF8 write, which only chooses the register; without the word the line
      // would read like an access to that register.
      line += std::string(selects ? "  selects " : "  ") + TargetText(*target);
    }
    section.lines.push_back(line);
  }
  // Added even for an empty script, so the section has at least this line and needs no "none".
  section.lines.push_back(std::to_string(script.records().size()) + " record(s), " +
                          std::to_string(script.refused()) +
                          " refused (script full, or closed at End of DXE)");
  if (script.refused() > 0) {
    section.warnings.push_back(std::to_string(script.refused()) +
                               " boot-script record(s) refused: S3 resume misses them");
  }
  // Assigning ordered JSON to the section's plain nlohmann::json sorts the keys of each record by
  // name. The order of the records themselves is kept, as they are in an array.
  section.json["records"] = RecordsJson(script);
  section.json["refused"] = script.refused();
  section.json["capacity"] = script.capacity();
  return section;
}

// Writes the file for an empty script too, with an empty records array. The document stays ordered
// JSON to the end, so its keys keep the order in which they are set here.
bool WriteBootScriptArtifact(sim::Platform& platform, const std::filesystem::path& out_dir,
                             std::string* error) {
  const sim::BootScriptRecorder& script = platform.boot_script();
  nlohmann::ordered_json json;
  json["schema_version"] = kJsonSchemaVersion;
  json["capacity"] = script.capacity();
  json["refused"] = script.refused();
  json["records"] = RecordsJson(script);
  const std::string text = DumpJson(json, 2) + "\n";
  return WriteArtifact(out_dir, "bootscript.json", text.data(), text.size(), error);
}

}  // namespace sadxe
