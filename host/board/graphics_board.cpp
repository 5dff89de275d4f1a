#include "host/board/graphics_board.h"

#include <algorithm>
#include <cstring>

#include "host/board/board.h"
#include "host/board/board_firmware.h"
#include "host/board/toml_fields.h"
#include "host/firmware/dxe.h"
#include "host/firmware/physical_memory.h"
#include "host/inputs/input_layouts.h"

namespace sim {

namespace {

using layout::GraphicsConfig;
using layout::LegacyBootHob;
using layout::SwitchableGraphicsConfig;
constexpr size_t kGopVersionUnits = 16;

// Option ROM and VBT layouts.
constexpr size_t kRomBlock = 512;
constexpr size_t kRomInitSize = 0x02;
constexpr size_t kRomPciData = 0x18;
constexpr size_t kRomVbt = 0x1A;
constexpr size_t kRomEntry = 0x40;
constexpr size_t kPciDataLength = 0x18;
constexpr uint16_t kDefaultVbtOffset = 0x400;
constexpr size_t kVbtSizeField = 0x18;
constexpr size_t kVbtVersion = 0x4F;
constexpr size_t kVbtVersionSize = 4;
constexpr size_t kVbtGeneratedMinimum = kVbtVersion + kVbtVersionSize;
constexpr size_t kLegacyVideoRomArea = 0x20000;

template <typename T>
void Put(std::vector<uint8_t>* bytes, size_t offset, T value) {
  if (offset + sizeof(T) <= bytes->size()) {
    std::memcpy(bytes->data() + offset, &value, sizeof(T));
  }
}

// Copies as much of source as fits at offset.
void PutBytes(std::vector<uint8_t>* bytes, size_t offset, const std::vector<uint8_t>& source) {
  if (offset >= bytes->size()) {
    return;
  }
  size_t count = std::min(source.size(), bytes->size() - offset);
  std::memcpy(bytes->data() + offset, source.data(), count);
}

bool ReadAsciiUtf16(FieldReader& reader, const std::string& key, size_t max_units,
                    std::u16string* out) {
  std::string text;
  if (!reader.has(key) || !reader.String(key, &text)) {
    return !reader.has(key);
  }
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
  });
  if (!ascii || text.size() > max_units) {
    reader.errors()->Add(reader.where(key), "'" + reader.path() + "." + key +
                                                "' must be printable ASCII of at most " +
                                                std::to_string(max_units) + " characters");
    return false;
  }
  out->assign(text.begin(), text.end());
  return true;
}

void ReadVbt(FieldReader vbt, VbtSpec* spec) {
  vbt.U16("size", &spec->size);
  if (vbt.has("version")) {
    vbt.String("version", &spec->version);
    if (spec->version.size() > kVbtVersionSize) {
      vbt.errors()->Add(vbt.where("version"), "'" + vbt.path() + ".version' has at most " +
                                                  std::to_string(kVbtVersionSize) + " characters");
    }
  }
  vbt.Bool("signature", &spec->signature);
  vbt.RejectUnknownKeys();
}

template <typename T>
void ReadOptional(FieldReader& reader, const std::string& key,
                  bool (FieldReader::*get)(const std::string&, T*), std::optional<T>* out) {
  if (reader.has(key)) {
    T value{};
    (reader.*get)(key, &value);
    *out = value;
  }
}

void ReadOptionRom(FieldReader rom, OptionRomSpec* spec) {
  rom.U16("signature", &spec->signature);
  ReadOptional(rom, "vendor_id", &FieldReader::U16, &spec->vendor_id);
  ReadOptional(rom, "device_id", &FieldReader::U16, &spec->device_id);
  ReadOptional(rom, "class_code", &FieldReader::U32, &spec->class_code);
  ReadOptional(rom, "image_blocks", &FieldReader::U16, &spec->image_blocks);
  ReadOptional(rom, "init_blocks", &FieldReader::U16, &spec->init_blocks);
  ReadOptional(rom, "rom_size", &FieldReader::U32, &spec->rom_size);
  ReadOptional(rom, "vbt_offset", &FieldReader::U16, &spec->vbt_offset);
  rom.U16("pci_data_offset", &spec->pci_data_offset);
  rom.U16("entry_offset", &spec->entry_offset);
  if (rom.has("vbt")) {
    VbtSpec vbt;
    ReadVbt(rom.Table("vbt"), &vbt);
    spec->vbt = vbt;
  }
  if (spec->rom_size && *spec->rom_size > 16u << 20) {
    rom.errors()->Add(rom.where("rom_size"), "'" + rom.path() + ".rom_size' is at most 16 MB");
  }
  rom.RejectUnknownKeys();
}

const PciFunctionSpec* FindPciSpec(const Board& board, PciLocation location) {
  for (const PciFunctionSpec& spec : board.pci) {
    if (spec.location == location) {
      return &spec;
    }
  }
  return nullptr;
}

}  // namespace

void ReadGraphicsConfigFields(FieldReader& graphics, Board* board) {
  GraphicsBoard& spec = board->graphics;
  graphics.U8("platform_config", &spec.platform_config);
  graphics.U32("platform_events", &spec.platform_events);
  std::vector<uint16_t> levels(spec.backlight_level_map.begin(), spec.backlight_level_map.end());
  if (graphics.U16Array("backlight_level_map", levels.size(), &levels)) {
    std::copy(levels.begin(), levels.end(), spec.backlight_level_map.begin());
  }
  ReadAsciiUtf16(graphics, "gop_version", kGopVersionUnits, &spec.gop_version_field);
  graphics.U32("vbt_size", &spec.vbt_size);
  if (graphics.has("vbt")) {
    VbtSpec vbt;
    ReadVbt(graphics.Table("vbt"), &vbt);
    spec.vbt = vbt;
  }
}

void ReadSwitchableGraphicsSection(FieldReader& policy, Board* board) {
  FieldReader sg = policy.Table("switchable_graphics");
  sg.Bool("present", &board->graphics.sg_config_present);
  sg.Bool("vbios_search", &board->graphics.vbios_search);
  sg.Bool("vbios_execute", &board->graphics.vbios_execute);
  sg.RejectUnknownKeys();
}

void ReadLegacyBootHobSection(FieldReader& hob, Board* board) {
  if (!hob.has("legacy_boot")) {
    return;
  }
  FieldReader legacy = hob.Table("legacy_boot");
  board->graphics.legacy_boot_hob = true;
  legacy.Bool("present", &board->graphics.legacy_boot_hob);
  legacy.Bool("legacy_boot_enable", &board->graphics.legacy_boot_enable);
  legacy.RejectUnknownKeys();
}

void ReadLegacyVideoRomSection(FieldReader& root, Board* board) {
  if (!root.has("legacy_video_rom")) {
    return;
  }
  OptionRomSpec rom;
  ReadOptionRom(root.Table("legacy_video_rom"), &rom);
  board->graphics.legacy_video_rom = rom;
}

void ReadPciOptionRom(FieldReader& pci, PciLocation location, Board* board) {
  if (!pci.has("option_rom")) {
    return;
  }
  OptionRomSpec rom;
  ReadOptionRom(pci.Table("option_rom"), &rom);
  board->graphics.option_roms[location] = rom;
}

void ReadGraphicsProtocols(FieldReader& protocols, Board* board) {
  GraphicsBoard& spec = board->graphics;
  protocols.Bool("legacy_bios", &spec.legacy_bios);
  std::u16string version;
  if (protocols.has("gop_version") && ReadAsciiUtf16(protocols, "gop_version", 64, &version)) {
    spec.gop_version = version;
  }
  std::string status;
  if (protocols.has("gop_version_status") && protocols.String("gop_version_status", &status)) {
    if (!ParseStatusName(status, &spec.gop_version_status) || !EFI_ERROR(spec.gop_version_status)) {
      protocols.errors()->Add(protocols.where("gop_version_status"),
                              "'protocols.gop_version_status' must be an error status name "
                              "(\"EFI_DEVICE_ERROR\")");
    }
    if (!spec.gop_version) {
      spec.gop_version = u"";
    }
  }
}

std::vector<uint8_t> BuildVbt(const VbtSpec& spec) {
  std::vector<uint8_t> vbt(std::max<size_t>(spec.size, kVbtGeneratedMinimum));
  for (size_t i = 0; i < vbt.size(); ++i) {
    vbt[i] = static_cast<uint8_t>(0xA5 ^ i ^ (i >> 8));
  }
  if (spec.signature) {
    std::memcpy(vbt.data(), "$VBT", 4);
  }
  Put<uint16_t>(&vbt, kVbtSizeField, spec.size);
  std::string version = spec.version;
  version.resize(kVbtVersionSize, ' ');
  std::memcpy(vbt.data() + kVbtVersion, version.data(), kVbtVersionSize);
  return vbt;
}

std::vector<uint8_t> BuildOptionRom(const OptionRomSpec& spec, uint16_t vendor_id,
                                    uint16_t device_id, uint32_t class_code) {
  std::vector<uint8_t> vbt;
  uint16_t vbt_offset = spec.vbt_offset.value_or(spec.vbt ? kDefaultVbtOffset : 0);
  if (spec.vbt) {
    vbt = BuildVbt(*spec.vbt);
  }
  size_t content_end = std::max<size_t>(kRomEntry + 2, spec.pci_data_offset + kPciDataLength);
  if (spec.vbt) {
    content_end = std::max<size_t>(content_end, vbt_offset + vbt.size());
  }
  uint16_t image_blocks = spec.image_blocks.value_or(
      static_cast<uint16_t>(std::max<size_t>(1, (content_end + kRomBlock - 1) / kRomBlock)));
  std::vector<uint8_t> rom(spec.rom_size.value_or(image_blocks * kRomBlock), 0);
  Put<uint16_t>(&rom, 0, spec.signature);
  Put<uint16_t>(&rom, kRomInitSize, spec.init_blocks.value_or(image_blocks));
  Put<uint16_t>(&rom, kRomPciData, spec.pci_data_offset);
  Put<uint16_t>(&rom, kRomVbt, vbt_offset);
  Put<uint16_t>(&rom, kRomEntry, spec.entry_offset);
  uint32_t klass = spec.class_code.value_or(class_code);
  std::vector<uint8_t> pci_data(kPciDataLength, 0);
  std::memcpy(pci_data.data(), "PCIR", 4);
  Put<uint16_t>(&pci_data, 0x04, spec.vendor_id.value_or(vendor_id));
  Put<uint16_t>(&pci_data, 0x06, spec.device_id.value_or(device_id));
  Put<uint16_t>(&pci_data, 0x0A, static_cast<uint16_t>(kPciDataLength));
  Put<uint8_t>(&pci_data, 0x0D, static_cast<uint8_t>(klass));
  Put<uint8_t>(&pci_data, 0x0E, static_cast<uint8_t>(klass >> 8));
  Put<uint8_t>(&pci_data, 0x0F, static_cast<uint8_t>(klass >> 16));
  Put<uint16_t>(&pci_data, 0x10, image_blocks);
  Put<uint8_t>(&pci_data, 0x15, 0x80);  // last image
  PutBytes(&rom, spec.pci_data_offset, pci_data);
  if (spec.vbt) {
    PutBytes(&rom, vbt_offset, vbt);
  }
  return rom;
}

void AddGraphicsConfigFields(const Board& board, DxeEnvironment& dxe, std::vector<uint8_t>* block) {
  const GraphicsBoard& spec = board.graphics;
  if (block->size() < GraphicsConfig::kSize) {
    block->resize(GraphicsConfig::kSize, 0);
  }
  Put<uint8_t>(block, GraphicsConfig::kPlatformConfig, spec.platform_config);
  Put<uint32_t>(block, GraphicsConfig::kPlatformEvents, spec.platform_events);
  for (size_t i = 0; i < spec.backlight_level_map.size(); ++i) {
    Put<uint16_t>(block, GraphicsConfig::kBacklightLevelMap + 2 * i, spec.backlight_level_map[i]);
  }
  for (size_t i = 0; i < spec.gop_version_field.size() && i < kGopVersionUnits; ++i) {
    Put<uint16_t>(block, GraphicsConfig::kGopVersion + 2 * i, spec.gop_version_field[i]);
  }
  Put<uint32_t>(block, GraphicsConfig::kVbtSize, spec.vbt_size);
  if (spec.vbt) {
    std::vector<uint8_t> vbt = BuildVbt(*spec.vbt);
    void* memory = dxe.AllocatePool(EfiBootServicesData, vbt.size(), Owner::kPlatform);
    std::memcpy(memory, vbt.data(), vbt.size());
    Put<uint64_t>(block, GraphicsConfig::kVbtAddress, reinterpret_cast<uintptr_t>(memory));
  }
}

std::optional<std::vector<uint8_t>> SwitchableGraphicsConfigBlock(const Board& board) {
  const GraphicsBoard& spec = board.graphics;
  if (!spec.sg_config_present) {
    return std::nullopt;
  }
  std::vector<uint8_t> block(SwitchableGraphicsConfig::kSize, 0);
  block[SwitchableGraphicsConfig::kVbiosOptions] =
      static_cast<uint8_t>((spec.vbios_search ? SwitchableGraphicsConfig::kVbiosSearch : 0) |
                           (spec.vbios_execute ? SwitchableGraphicsConfig::kVbiosExecute : 0));
  return block;
}

std::optional<std::vector<uint8_t>> LegacyBootHobBody(const Board& board) {
  if (!board.graphics.legacy_boot_hob) {
    return std::nullopt;
  }
  std::vector<uint8_t> hob(LegacyBootHob::kSize, 0);
  hob[LegacyBootHob::kLegacyBootEnable] =
      board.graphics.legacy_boot_enable ? LegacyBootHob::kLegacyBootEnableBit : 0;
  return hob;
}

void ApplyOptionRoms(const Board& board, Machine& machine) {
  for (const auto& [location, rom] : board.graphics.option_roms) {
    const PciFunctionSpec* spec = FindPciSpec(board, location);
    PciFunction* function = machine.FindFunction(location);
    if (spec == nullptr || function == nullptr) {
      continue;
    }
    function->option_rom() =
        BuildOptionRom(rom, spec->vendor_id, spec->device_id, spec->class_code);
  }
}

void WriteLegacyVideoRom(const Board& board) {
  if (!board.graphics.legacy_video_rom) {
    return;
  }
  const PciFunctionSpec* igd = FindPciSpec(board, PciLocation{0, 2, 0});
  std::vector<uint8_t> rom =
      BuildOptionRom(*board.graphics.legacy_video_rom, igd ? igd->vendor_id : 0,
                     igd ? igd->device_id : 0, igd ? igd->class_code : 0);
  rom.resize(std::min(rom.size(), kLegacyVideoRomArea));
  std::memcpy(reinterpret_cast<void*>(kLegacyRegionBase), rom.data(), rom.size());
}

}  // namespace sim
