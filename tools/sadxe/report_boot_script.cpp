// Report section of the S3 boot script, each record decoded to the register it reaches, named as
// `sadxe s3` names it: configuration registers through the window the host bridge decodes (and
// the 0xCF8/0xCFC pair), MCHBAR registers through the block's base; the bootscript.json artifact.
#include <optional>
#include <string>

#include "driver/platform/boot_script.h"
#include "driver/platform/pci_config.h"
#include "host/firmware/boot_script_recorder.h"
#include "host/machine/register_names.h"
#include "tools/sadxe/report.h"

namespace sadxe {

namespace {

constexpr uint32_t kConfigAddressEnable = 0x80000000;
constexpr uint64_t kConfigDataPortCount = 4;  // 0xCFC..0xCFF

// A register a record reaches, with the name the register map gives it.
struct RecordTarget {
  sim::NamedRegister named;
};

// The register of a function at `offset`, named from the function's configuration space at the
// end of the boot (capabilities sit where its lists place them).
RecordTarget ConfigTarget(const sim::Machine& machine, sim::PciLocation location, uint32_t offset) {
  const sim::PciFunction* function = machine.FindFunction(location);
  if (function == nullptr) {
    sim::NamedRegister named;
    named.id.space = sim::RegisterSpace::kConfig;
    named.id.function = location;
    named.id.offset = offset;
    return {named};
  }
  return {sim::ConfigRegisterAt(location, function->config().bytes(), offset)};
}

// Only an address inside the window the board decodes is a configuration address; the MCHBAR
// block is named by its offset.
std::optional<RecordTarget> MemoryTarget(const sim::Machine& machine, uint64_t address) {
  sim::PciLocation location;
  uint32_t offset = 0;
  if (machine.DecodeConfigWindow(address, &location, &offset)) {
    return ConfigTarget(machine, location, offset);
  }
  const uint64_t mchbar = machine.MchBarBase();
  if (mchbar != 0 && address >= mchbar && address - mchbar < sim::kMchBarSize) {
    return RecordTarget{sim::RegisterAt(sim::RegisterSpace::kMchBar, address - mchbar)};
  }
  return std::nullopt;
}

struct PortSelection {
  sim::PciLocation location;
  uint32_t offset = 0;
};

std::optional<PortSelection> PortTarget(uint32_t config_address) {
  if ((config_address & kConfigAddressEnable) == 0) {
    return std::nullopt;
  }
  PortSelection selection;
  selection.location = {static_cast<uint8_t>((config_address >> 16) & 0xFF),
                        static_cast<uint8_t>((config_address >> 11) & 0x1F),
                        static_cast<uint8_t>((config_address >> 8) & 0x7)};
  selection.offset = config_address & 0xFC;
  return selection;
}

// Follows the records in order: a write to 0xCF8 selects the register that the next accesses
// to 0xCFC..0xCFF reach.
class RecordDecoder {
 public:
  explicit RecordDecoder(const sim::Machine& machine) : machine_(machine) {}

  // The target of a record, and whether the record only selects it (a 0xCF8 write).
  std::optional<RecordTarget> Decode(const sim::BootScriptRecord& record, bool* selects) {
    *selects = false;
    if (record.opcode != EFI_BOOT_SCRIPT_IO_WRITE_OPCODE) {
      return MemoryTarget(machine_, record.address);
    }
    if (record.address == kPciConfigAddressPort) {
      const std::optional<PortSelection> selection =
          PortTarget(static_cast<uint32_t>(record.value));
      // A plain member and a flag rather than an optional member: GCC's Release build warns
      // that an optional member's payload "may be used uninitialized" here.
      has_selection_ = selection.has_value();
      *selects = has_selection_;
      if (!has_selection_) {
        return std::nullopt;
      }
      selected_ = *selection;
      return ConfigTarget(machine_, selected_.location, selected_.offset);
    }
    if (has_selection_ && record.address >= kPciConfigDataPort &&
        record.address < kPciConfigDataPort + kConfigDataPortCount) {
      return ConfigTarget(
          machine_, selected_.location,
          selected_.offset + static_cast<uint32_t>(record.address - kPciConfigDataPort));
    }
    return std::nullopt;
  }

 private:
  const sim::Machine& machine_;
  bool has_selection_ = false;
  PortSelection selected_;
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

// "00:02.0 bar0 (0x10)", "MCHBAR host_latency (0x5D30)": the function or block, then the
// register as `sadxe s3` describes it.
std::string TargetText(const RecordTarget& target) {
  const sim::RegisterId& id = target.named.id;
  const std::string where =
      id.space == sim::RegisterSpace::kConfig
          ? PciFunctionText(id.function.bus, id.function.device, id.function.function)
          : std::string("MCHBAR");
  return where + " " + sim::DescribeRegister(target.named);
}

nlohmann::ordered_json RecordJson(size_t index, const sim::BootScriptRecord& record,
                                  const std::optional<RecordTarget>& target) {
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
  json["space"] = nullptr;
  json["pci_function"] = nullptr;
  json["register"] = nullptr;
  json["register_name"] = nullptr;
  if (target) {
    const sim::RegisterId& id = target->named.id;
    json["space"] = sim::RegisterSpaceName(id.space);
    if (id.space == sim::RegisterSpace::kConfig) {
      json["pci_function"] =
          PciFunctionText(id.function.bus, id.function.device, id.function.function);
    }
    json["register"] = Hex(id.offset, 3);
    if (!target->named.name.empty()) {
      json["register_name"] = target->named.name;
    }
  }
  json["text"] = sim::DescribeRecord(record);
  return json;
}

nlohmann::ordered_json RecordsJson(const sim::Machine& machine,
                                   const sim::BootScriptRecorder& script) {
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  RecordDecoder decoder(machine);
  for (size_t i = 0; i < script.records().size(); ++i) {
    bool selects = false;
    const std::optional<RecordTarget> target = decoder.Decode(script.records()[i], &selects);
    records.push_back(RecordJson(i, script.records()[i], target));
  }
  return records;
}

}  // namespace

ReportSection BootScriptSection(sim::Platform& platform) {
  ReportSection section{"S3 boot script", "boot_script", {}, nlohmann::json::object()};
  const sim::BootScriptRecorder& script = platform.boot_script();
  RecordDecoder decoder(platform.machine());
  for (const sim::BootScriptRecord& record : script.records()) {
    bool selects = false;
    const std::optional<RecordTarget> target = decoder.Decode(record, &selects);
    std::string line = sim::DescribeRecord(record);
    if (target) {
      line += std::string(selects ? "  selects " : "  ") + TargetText(*target);
    }
    section.lines.push_back(line);
  }
  section.lines.push_back(std::to_string(script.records().size()) + " record(s), " +
                          std::to_string(script.refused()) +
                          " refused (script full, or closed at End of DXE)");
  if (script.refused() > 0) {
    section.warnings.push_back(std::to_string(script.refused()) +
                               " boot-script record(s) refused: S3 resume misses them");
  }
  section.json["records"] = RecordsJson(platform.machine(), script);
  section.json["refused"] = script.refused();
  section.json["capacity"] = script.capacity();
  return section;
}

bool WriteBootScriptArtifact(sim::Platform& platform, const std::filesystem::path& out_dir,
                             std::string* error) {
  const sim::BootScriptRecorder& script = platform.boot_script();
  nlohmann::ordered_json json;
  json["schema_version"] = kJsonSchemaVersion;
  json["capacity"] = script.capacity();
  json["refused"] = script.refused();
  json["records"] = RecordsJson(platform.machine(), script);
  const std::string text = DumpJson(json, 2) + "\n";
  return WriteArtifact(out_dir, "bootscript.json", text.data(), text.size(), error);
}

}  // namespace sadxe
