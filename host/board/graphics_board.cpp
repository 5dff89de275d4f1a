/*
 * Reads the graphics parts of a board file into the Board that later code builds images and
 * protocols from. Each public reader takes the reader of the enclosing table, picks out its own
 * keys or subtable, and hands nested ROM and VBT tables to two shared helpers. No result is
 * returned: a bad value is reported through the reader's error list, so the caller has to look
 * there before using the board. Optional tables stay empty when their key is absent.
 */
#include "host/board/graphics_board.h"

#include <algorithm>
#include <cstring>

#include "host/board/board.h"
#include "host/board/board_firmware.h"
#include "host/board/toml_fields.h"

namespace sim {

namespace {

constexpr size_t kGopVersionUnits = 16;

constexpr size_t kVbtVersionSize = 4;  // the version field of a VBT

// An absent key counts as success and leaves *out alone; false means the key is there but
// unusable. Because the text is limited to ASCII, one character becomes exactly one UTF-16 unit,
// so max_units can be checked against the byte length.
bool ReadAsciiUtf16(FieldReader& reader, const std::string& key, size_t max_units,
                    std::u16string* out) {
  std::string text;
  if (!reader.has(key) || !reader.String(key, &text)) {
    return !reader.has(key);
  }
  // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
  // unsigned, the second test stops them. An empty text passes.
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
    // Shorter versions are accepted: "1204" fills the field, and five characters are an error.
    if (spec->version.size() > kVbtVersionSize) {
      vbt.errors()->Add(vbt.where("version"), "'" + vbt.path() + ".version' has at most " +
                                                  std::to_string(kVbtVersionSize) + " characters");
    }
  }
  vbt.Bool("signature", &spec->signature);
  vbt.RejectUnknownKeys();
}

// Keeps "not given" apart from an explicit 0, which matters for fields whose default is worked out
// from other data, such as init_blocks following image_blocks.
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
  // The shift binds before the comparison, so exactly 0x1000000 bytes still passes and one byte
  // more is an error.
  if (spec->rom_size && *spec->rom_size > 16u << 20) {
    rom.errors()->Add(rom.where("rom_size"), "'" + rom.path() + ".rom_size' is at most 16 MB");
  }
  rom.RejectUnknownKeys();
}

}  // namespace

void ReadGraphicsConfigFields(FieldReader& graphics, Board* board) {
  GraphicsConfigSpec& spec = board->policy.graphics;
  graphics.U8("platform_config", &spec.platform_config);
  graphics.U32("platform_events", &spec.platform_events);
  // The current map supplies both the expected length and the starting values, and is overwritten
  // only after a successful read.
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
  sg.Bool("present", &board->policy.switchable_graphics.present);
  sg.Bool("vbios_search", &board->policy.switchable_graphics.vbios_search);
  sg.Bool("vbios_execute", &board->policy.switchable_graphics.vbios_execute);
  sg.RejectUnknownKeys();
}

void ReadLegacyBootHobSection(FieldReader& hob, Board* board) {
  if (!hob.has("legacy_boot")) {
    return;
  }
  FieldReader legacy = hob.Table("legacy_boot");
  // The table's mere existence turns the HOB on. This must come before the read below, so that an
  // explicit "present = false" can still turn it off.
  board->legacy_boot_hob.present = true;
  legacy.Bool("present", &board->legacy_boot_hob.present);
  legacy.Bool("legacy_boot_enable", &board->legacy_boot_hob.legacy_boot_enable);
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
  // A second image for the same location replaces the first.
  board->graphics.option_roms[location] = rom;
}

void ReadGraphicsProtocols(FieldReader& protocols, Board* board) {
  GraphicsBoard& spec = board->graphics;
  protocols.Bool("legacy_bios", &spec.legacy_bios);
  std::u16string version;
  // The has() test is needed because ReadAsciiUtf16 also returns true for an absent key, which
  // would otherwise store a version nobody gave.
  if (protocols.has("gop_version") && ReadAsciiUtf16(protocols, "gop_version", 64, &version)) {
    spec.gop_version = version;
  }
  std::string status;
  if (protocols.has("gop_version_status") && protocols.String("gop_version_status", &status)) {
    // A name that parses but is no error, such as EFI_SUCCESS, is refused as well.
    if (!ParseStatusName(status, &spec.gop_version_status) || !EFI_ERROR(spec.gop_version_status)) {
      protocols.errors()->Add(protocols.where("gop_version_status"),
                              "'protocols.gop_version_status' must be an error status name "
                              "(\"EFI_DEVICE_ERROR\")");
    }
    // A status given alone still sets the optional version; a version read above is kept.
    if (!spec.gop_version) {
      spec.gop_version = u"";
    }
  }
}

}  // namespace sim
