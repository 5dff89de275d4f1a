// The graphics fields of a board file: what they build, and the errors a wrong one gets.
#include <gtest/gtest.h>

#include "host/board/board_loader.h"
#include "host/inputs/rom_images.h"
#include "tests/support/graphics_fixture.h"

namespace {

using namespace graphics_test;

// Follows the graphics fields from text to parsed board, then builds the described option ROM and
// checks its bytes.
TEST(GraphicsBoardFile, FieldsReachTheirInputs) {
  const char* text = R"(
[[pcie]]
location = "0/1/0"
type = "root_port"
secondary_bus = 1
subordinate_bus = 1

[[pci]]
location = "1/0/0"
vendor_id = 0x6D00
device_id = 0x1100
class_code = 0x030000
option_rom = { init_blocks = 0x40, image_blocks = 0x40, vbt_offset = 0x1000, entry_offset = 0x0123, vbt = { size = 0x800, version = "AB12" } }

[policy.graphics]
platform_config = 0x41
platform_events = 0x12345678
backlight_level_map = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0xFFFF]
gop_version = "8.1"
vbt_size = 0x1800
vbt = { size = 0x1A00, version = "MEM1", signature = false }

[policy.switchable_graphics]
vbios_search = true

[hob.legacy_boot]
legacy_boot_enable = true

[legacy_video_rom]
vendor_id = 0x5AD0
vbt = { size = 0x400 }

[protocols]
legacy_bios = true
gop_version = "1.0"
gop_version_status = "EFI_DEVICE_ERROR"
)";
  sim::Board board;
  sim::BoardError error;
  ASSERT_TRUE(sim::LoadBoardText(text, "g.toml", &board, &error)) << error.ToString();
  const sim::GraphicsConfigSpec& config = board.policy.graphics;
  EXPECT_EQ(config.platform_config, 0x41);
  EXPECT_EQ(config.platform_events, 0x12345678u);
  // The map has 20 entries, and the last one holds the largest 16-bit value.
  EXPECT_EQ(config.backlight_level_map[19], 0xFFFF);
  // The policy's version is kept as UTF-16 text. It is separate from the gop_version of
  // [protocols], which is "1.0" and checked below.
  EXPECT_EQ(config.gop_version_field, u"8.1");
  EXPECT_EQ(config.vbt_size, 0x1800u);
  ASSERT_TRUE(config.vbt.has_value());
  EXPECT_FALSE(config.vbt->signature);
  EXPECT_TRUE(board.policy.switchable_graphics.vbios_search);
  // The text sets vbios_search alone; its neighbour keeps the default false.
  EXPECT_FALSE(board.policy.switchable_graphics.vbios_execute);
  // The table sets one field, and its being there marks the HOB as present.
  EXPECT_TRUE(board.legacy_boot_hob.present && board.legacy_boot_hob.legacy_boot_enable);
  const sim::GraphicsBoard& g = board.graphics;
  EXPECT_TRUE(g.legacy_bios);
  EXPECT_EQ(g.gop_version, std::u16string(u"1.0"));
  EXPECT_EQ(g.gop_version_status, EFI_DEVICE_ERROR);
  // ROMs are keyed by PCI location. The check is fatal because at() below throws on a missing key.
  ASSERT_EQ(g.option_roms.count({1, 0, 0}), 1u);

  // The ROM image as the text describes it (offsets from the expansion ROM format).
  const sim::OptionRomSpec& spec = g.option_roms.at({1, 0, 0});
  std::vector<uint8_t> rom = sim::BuildOptionRom(spec, 0x6D00, 0x1100, 0x030000);
  // Sizes are in 512-byte blocks: 0x40 blocks make 0x8000 bytes, or 32 KB.
  ASSERT_EQ(rom.size(), 0x40u * 512);
  // The bytes in the image are 55 AA; read as a little-endian word they give 0xAA55.
  EXPECT_EQ(Word(rom.data(), 0x00), 0xAA55);
  EXPECT_EQ(Word(rom.data(), 0x02), 0x40);
  EXPECT_EQ(Word(rom.data(), 0x1A), 0x1000);
  EXPECT_EQ(Word(rom.data(), 0x40), 0x0123);
  // The word at 0x18 is the offset of the PCI data structure, so the checks follow it instead of
  // assuming where the builder puts the structure.
  uint16_t pci_data = Word(rom.data(), 0x18);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rom.data()) + pci_data, 4), "PCIR");
  EXPECT_EQ(Word(rom.data(), pci_data + 0x04), 0x6D00);
  // The class code takes three bytes from 0x0D, lowest first, so 0x030000 has its base class 0x03
  // at 0x0F.
  EXPECT_EQ(Byte(rom.data(), pci_data + 0x0F), 0x03);
  EXPECT_EQ(Word(rom.data(), pci_data + 0x10), 0x40);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rom.data()) + 0x1000, 4), "$VBT");
  // Offsets from here are relative to the VBT, which starts at the vbt_offset of 0x1000.
  EXPECT_EQ(Word(rom.data(), 0x1000 + 0x18), 0x800);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rom.data()) + 0x1000 + 0x4F, 4), "AB12");
}

TEST(GraphicsBoardFile, WrongFieldsAreErrorsWithTheirLine) {
  struct Case {
    const char* text;
    int line;
    const char* message;
  };
  // The length cases are just over their limits: five characters where 4 fit, 17 where 16 fit, and
  // 0x10000 where 0xFFFF is the largest. A rom_size of 0x2000000 is 32 MB, twice the limit.
  // EFI_SUCCESS is a known name but no error status, so it is refused too.
  const Case cases[] = {
      {"[[pci]]\nlocation = \"1/0/0\"\noption_rom = { image_blocks = 1, imag_blocks = 2 }\n", 3,
       "imag_blocks"},
      {"[policy.graphics]\nvbt = { size = 0x100, version = \"12345\" }\n", 2, "at most 4"},
      {"[policy.graphics]\nbacklight_level_map = [1, 2, 3]\n", 2, "20"},
      {"[policy.graphics]\nbacklight_level_map = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, "
       "15, 16, 17, 18, 19, 0x10000]\n",
       2, "0xFFFF"},
      {"[policy.graphics]\ngop_version = \"0123456789ABCDEFG\"\n", 2, "at most 16"},
      {"[protocols]\ngop_version_status = \"EFI_SUCCESS\"\n", 2, "error status"},
      {"[policy.switchable_graphics]\nvbios_serch = true\n", 2, "vbios_serch"},
      {"[hob.legacy_boot]\nenable = true\n", 2, "enable"},
      {"[legacy_video_rom]\nrom_size = 0x2000000\n", 2, "16 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    sim::Board board;
    sim::BoardError error;
    ASSERT_FALSE(sim::LoadBoardText(c.text, "bad.toml", &board, &error));
    EXPECT_EQ(error.file, "bad.toml");
    EXPECT_EQ(error.line, c.line);
    // The message must name the problem itself, for a misspelt field the exact spelling used, such
    // as "imag_blocks".
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.ToString();
  }
}

}  // namespace
