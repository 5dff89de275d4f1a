// LoadVbt and UpdateGopVersion: where the VBT comes from, the size clamp, the version string,
// and VBTs and ROM images whose offsets and sizes do not fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "driver/graphics/vbt.h"
#include "host/firmware/physical_memory.h"
#include "tests/support/graphics_fixture.h"

namespace {

using namespace graphics_test;

constexpr size_t kVbtField = 0x400;
constexpr size_t kVbtFieldSize = 0x1C00;

// GraphicsConfig is the first block of the policy table the board builds (after its 0x24-byte
// header).
const uint8_t* GraphicsConfig(sim::Platform& platform) {
  return static_cast<const uint8_t*>(platform.sa_policy()) + 0x24;
}

std::string VersionAt(const uint8_t* region, size_t offset) {
  return std::string(reinterpret_cast<const char*>(region) + offset, 4);
}

// The version text the copied VBT carries at its offset 0x4F.
std::string CopiedVbtVersion() {
  return VersionAt(OpRegion(), kVbtField + 0x4F);
}

struct Sources {
  bool legacy_boot = false;
  bool legacy_bios = false;
  bool rom_at_c0000 = false;          // valid, version "C000"
  bool foreign_rom_at_c0000 = false;  // another vendor's ROM with a VBT, version "XXXX"
  bool igd_option_rom = false;        // PCI option ROM of 0/2/0, version "PCI0"
  bool memory_vbt = false;            // GraphicsConfig.VbtAddress, version "MEM0"
};

sim::Board BoardWith(const Sources& s) {
  sim::Board board = sim::DefaultBoard();
  board.legacy_boot_hob.present = true;
  board.legacy_boot_hob.legacy_boot_enable = s.legacy_boot;
  board.graphics.legacy_bios = s.legacy_bios;
  if (s.rom_at_c0000) {
    board.graphics.legacy_video_rom = RomWithVbt(0x200, "C000");
  }
  if (s.foreign_rom_at_c0000) {
    sim::OptionRomSpec rom = RomWithVbt(0x200, "XXXX");
    rom.vendor_id = 0x6D00;
    board.graphics.legacy_video_rom = rom;
  }
  if (s.igd_option_rom) {
    board.graphics.option_roms[{0, 2, 0}] = RomWithVbt(0x300, "PCI0");
  }
  if (s.memory_vbt) {
    board.policy.graphics.vbt = Vbt(0x180, "MEM0");
  }
  board.policy.graphics.gop_version_field = u"7.5";
  return board;
}

TEST(Vbt, SearchOrder) {
  struct Case {
    const char* name;
    Sources sources;
    EFI_STATUS status;
    const char* vbt_version;  // the copied VBT's bytes 0x4F..0x52, or nullptr: field zero
    bool vbios_version;       // VbiosVersion holds those bytes (ROM path)
    bool gop_version;         // GopVersion holds the policy's string (memory path)
  };
  const Case cases[] = {
      {"ROM at 0xC0000 first, even with a VBT in memory",
       {true, true, true, false, true, true},
       EFI_SUCCESS,
       "C000",
       true,
       false},
      {"PCI option ROM of the IGD's vendor when 0xC0000 holds none",
       {true, true, false, false, true, true},
       EFI_SUCCESS,
       "PCI0",
       true,
       false},
      {"legacy boot disabled: memory, the ROM at 0xC0000 is never looked at",
       {false, true, true, false, true, true},
       EFI_SUCCESS,
       "MEM0",
       false,
       true},
      {"legacy boot without a legacy BIOS: memory",
       {true, false, true, false, true, true},
       EFI_SUCCESS,
       "MEM0",
       false,
       true},
      {"legacy boot disabled and no VBT in memory",
       {false, true, true, false, true, false},
       EFI_UNSUPPORTED,
       nullptr,
       false,
       false},
      {"another vendor's ROM at 0xC0000 before memory",
       {true, true, false, true, false, true},
       EFI_SUCCESS,
       "MEM0",
       false,
       true},
      {"another vendor's ROM at 0xC0000 used last when it holds a VBT",
       {true, true, false, true, false, false},
       EFI_SUCCESS,
       "XXXX",
       true,
       false},
      {"nothing anywhere",
       {true, true, false, false, false, false},
       EFI_UNSUPPORTED,
       nullptr,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Platform platform(BoardWith(c.sources));
    StartDriver(platform);
    ASSERT_NE(OpRegion(), nullptr);
    EXPECT_EQ(LoadVbt(), c.status);
    if (c.vbt_version == nullptr) {
      EXPECT_TRUE(AllZero(OpRegion(), kVbtField, kVbtFieldSize));
    } else {
      EXPECT_EQ(std::memcmp(OpRegion() + kVbtField, "$VBT", 4), 0);
      EXPECT_EQ(CopiedVbtVersion(), c.vbt_version);
    }
    EXPECT_EQ(VersionAt(OpRegion(), 0x038),
              c.vbios_version ? std::string(c.vbt_version) : std::string(4, '\0'));
    const uint8_t gop[] = {'7', 0, '.', 0, '5', 0, 0, 0};
    EXPECT_EQ(Bytes(OpRegion(), 0x064, 8),
              c.gop_version ? std::vector<uint8_t>(gop, gop + 8) : std::vector<uint8_t>(8, 0));
  }
}

TEST(Vbt, PolicyLimitShortensTheVbtInPlace) {
  sim::Board board = BoardWith({});
  board.policy.graphics.vbt = Vbt(0x2000, "MEM0");
  board.policy.graphics.vbt_size = 0x1800;
  sim::Platform platform(board);
  StartDriver(platform);
  ASSERT_EQ(LoadVbt(), EFI_SUCCESS);
  EXPECT_EQ(Word(OpRegion(), kVbtField + 0x18), 0x1800) << "the copy's size field";
  EXPECT_NE(Byte(OpRegion(), kVbtField + 0x17FF), 0) << "the last byte copied";
  EXPECT_TRUE(AllZero(OpRegion(), kVbtField + 0x1800, kVbtFieldSize - 0x1800));
  // The policy's own VBT now says 0x1800 too.
  uint64_t vbt_address = 0;
  std::memcpy(&vbt_address, GraphicsConfig(platform) + 0x20, 8);
  ASSERT_NE(vbt_address, 0u);
  EXPECT_EQ(Word(reinterpret_cast<const void*>(vbt_address), 0x18), 0x1800);
}

TEST(Vbt, WithoutALimitTheVbtsOwnSizeDecides) {
  sim::Board board = BoardWith({});
  board.policy.graphics.vbt = Vbt(0x123, "MEM0");
  sim::Platform platform(board);
  StartDriver(platform);
  ASSERT_EQ(LoadVbt(), EFI_SUCCESS);
  EXPECT_NE(Byte(OpRegion(), kVbtField + 0x122), 0);
  EXPECT_TRUE(AllZero(OpRegion(), kVbtField + 0x123, kVbtFieldSize - 0x123));
}

TEST(Vbt, MemoryWithoutSignatureIsReleased) {
  sim::Board board = BoardWith({});
  sim::VbtSpec vbt = Vbt(0x100, "MEM0");
  vbt.signature = false;
  board.policy.graphics.vbt = vbt;
  sim::Platform platform(board);
  StartDriver(platform);
  uint64_t vbt_address = 0;
  std::memcpy(&vbt_address, GraphicsConfig(platform) + 0x20, 8);
  EXPECT_EQ(LoadVbt(), EFI_UNSUPPORTED);
  const sim::AllocationRecord* record = FindAllocation(platform, vbt_address);
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->freed);
  EXPECT_TRUE(AllZero(OpRegion(), kVbtField, kVbtFieldSize));
}

// Malformed VBTs and ROMs: nothing is copied, and nothing outside the OpRegion's fields changes.
TEST(Vbt, MalformedInputChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(sim::Board*)> shape;
    EFI_STATUS status;
    bool gop_version = false;  // the memory path still copies the policy's version string
  };
  auto legacy = [](sim::Board* board, sim::OptionRomSpec rom) {
    board->legacy_boot_hob.legacy_boot_enable = true;
    board->graphics.legacy_bios = true;
    board->graphics.legacy_video_rom = rom;
  };
  const Case cases[] = {
      {"memory VBT larger than the 7168-byte field",
       [](sim::Board* b) { b->policy.graphics.vbt = Vbt(0x1C01, "MEM0"); }, EFI_BAD_BUFFER_SIZE,
       true},
      {"ROM VBT larger than the field",
       [&](sim::Board* b) { legacy(b, RomWithVbt(0x2000, "C000")); }, EFI_BAD_BUFFER_SIZE},
      {"ROM VBT offset past the image",
       [&](sim::Board* b) {
         sim::OptionRomSpec rom;  // 512 bytes whose VBT offset says 0xFFF0
         rom.vbt_offset = 0xFFF0;
         legacy(b, rom);
       },
       EFI_UNSUPPORTED},
      // The IGD's PCI option ROM can be read only as far as its RomSize: a VBT that claims more
      // is refused. (At 0xC0000 the whole option ROM area may be read: VbtInsideTheRomArea.)
      {"PCI option ROM VBT whose size runs past the readable image",
       [&](sim::Board* b) {
         b->legacy_boot_hob.legacy_boot_enable = true;
         b->graphics.legacy_bios = true;
         sim::OptionRomSpec rom = RomWithVbt(0x1000, "PCI0");
         // The VBT at 0x400 claims 0x1000 bytes; the image ends at 0x800.
         rom.rom_size = 0x800;
         rom.init_blocks = 4;
         b->graphics.option_roms[{0, 2, 0}] = rom;
       },
       EFI_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Board board = BoardWith({});
    c.shape(&board);
    sim::Platform platform(board);
    StartDriver(platform);
    const uint8_t* region = OpRegion();
    ASSERT_NE(region, nullptr);
    // The OpRegion and the page on either side of it.
    std::vector<uint8_t> before = Bytes(region - 4096, 0, 8192 + 2 * 4096);
    ASSERT_TRUE(sim::InArena(reinterpret_cast<uint64_t>(region) - 4096, before.size()));
    EXPECT_EQ(LoadVbt(), c.status);
    std::vector<uint8_t> after = Bytes(region - 4096, 0, before.size());
    if (c.gop_version) {
      // IgdOpRegion.GopVersion (0x064, 32 bytes) holds the policy's "7.5"; nothing else changed.
      const uint8_t gop[] = {'7', 0, '.', 0, '5', 0, 0, 0};
      EXPECT_EQ(Bytes(region, 0x064, 8), std::vector<uint8_t>(gop, gop + 8));
      std::fill(after.begin() + 4096 + 0x064, after.begin() + 4096 + 0x084, 0);
    }
    EXPECT_EQ(after, before);
  }
}

// The ROM candidate as the search order gives it: validity is 0xAA55 and the IGD's vendor in the
// PCI data structure, nothing more; a candidate that is not valid is still used last when it
// holds "$VBT" at its VBT offset; and at 0xC0000 the whole option ROM area may be read, whatever
// the image's initialization size says.
TEST(Vbt, LegacyCandidateAsTheSearchOrderGivesIt) {
  struct Case {
    const char* name;
    std::function<void(sim::OptionRomSpec*)> shape;
    bool memory_vbt;
    const char* vbt_version;  // the copied VBT's bytes 0x4F..0x52
    uint16_t vbt_size;
  };
  const Case cases[] = {
      {"no 0xAA55, but $VBT at its VBT offset",
       [](sim::OptionRomSpec* rom) { rom->signature = 0x55AA; }, false, "C000", 0x200},
      {"initialization size 0 is still valid, so the ROM comes before memory",
       [](sim::OptionRomSpec* rom) { rom->init_blocks = 0; }, true, "C000", 0x200},
      {"a VBT past the initialization image but inside the option ROM area",
       [](sim::OptionRomSpec* rom) {
         rom->vbt = Vbt(0x1000, "C000");  // at 0x400, to 0x1400
         rom->rom_size = 0x800;
         rom->init_blocks = 4;
       },
       false, "C000", 0x1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Board board = BoardWith({true, true, true, false, c.memory_vbt, false});
    c.shape(&*board.graphics.legacy_video_rom);
    sim::Platform platform(board);
    StartDriver(platform);
    ASSERT_NE(OpRegion(), nullptr);
    EXPECT_EQ(LoadVbt(), EFI_SUCCESS);
    EXPECT_EQ(std::memcmp(OpRegion() + kVbtField, "$VBT", 4), 0);
    EXPECT_EQ(CopiedVbtVersion(), c.vbt_version);
    EXPECT_EQ(VersionAt(OpRegion(), 0x038), c.vbt_version) << "VbiosVersion: the ROM path";
    EXPECT_EQ(Word(OpRegion(), kVbtField + 0x18), c.vbt_size);
    EXPECT_TRUE(AllZero(OpRegion(), kVbtField + c.vbt_size, kVbtFieldSize - c.vbt_size));
  }
}

TEST(Vbt, PciOptionRomWithBadPciDataIsNotTheIgds) {
  struct Case {
    const char* name;
    std::function<void(sim::OptionRomSpec*)> shape;
  };
  const Case cases[] = {
      {"PCI data structure offset past the image",
       [](sim::OptionRomSpec* rom) {
         rom->pci_data_offset = 0x7FF0;
         rom->rom_size = 0x1000;
       }},
      {"class other than 03/00/00", [](sim::OptionRomSpec* rom) { rom->class_code = 0x038000; }},
      {"another vendor", [](sim::OptionRomSpec* rom) { rom->vendor_id = 0x6D00; }},
      {"no 0xAA55", [](sim::OptionRomSpec* rom) { rom->signature = 0x55AA; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Board board = BoardWith({true, true, false, false, true, false});
    c.shape(&board.graphics.option_roms[{0, 2, 0}]);
    sim::Platform platform(board);
    StartDriver(platform);
    OptionRomImage rom = {nullptr, 0};
    EXPECT_EQ(FindIgdOptionRom(&rom), EFI_UNSUPPORTED);
    EXPECT_EQ(rom.Base, nullptr) << "left unchanged";
  }
}

TEST(GopVersion, StringIsCopiedWithItsTerminator) {
  sim::Board board = BoardWith({});
  board.graphics.gop_version = u"1.0";
  board.policy.graphics.gop_version_field = u"ABCDEFGHIJ";
  board.policy.graphics.als_enable = 0x5A;  // GraphicsConfig 0x50, right after the field
  sim::Platform platform(board);
  StartDriver(platform);
  UpdateGopVersion();
  const uint8_t* config = GraphicsConfig(platform);
  const uint8_t expected[] = {0x31, 0x00, 0x2E, 0x00, 0x30, 0x00, 0x00, 0x00};
  EXPECT_EQ(Bytes(config, 0x30, 8), std::vector<uint8_t>(expected, expected + 8));
  EXPECT_EQ(Word(config, 0x38), u'E') << "bytes after the terminator stay";
  EXPECT_EQ(Graphics(platform).gop_version->languages(), std::vector<std::string>{"en-US"});
}

TEST(GopVersion, LongStringIsCutToItsField) {
  sim::Board board = BoardWith({});
  board.graphics.gop_version = u"0123456789ABCDEFGHIJ";
  board.policy.graphics.vbt = Vbt(0x100, "MEM0");
  board.policy.graphics.als_enable = 0x5A;
  sim::Platform platform(board);
  StartDriver(platform);
  UpdateGopVersion();
  const uint8_t* config = GraphicsConfig(platform);
  for (size_t i = 0; i < 15; ++i) {
    EXPECT_EQ(Word(config, 0x30 + 2 * i), u"0123456789ABCDE"[i]) << i;
  }
  EXPECT_EQ(Word(config, 0x4E), 0) << "terminator in the last code unit";
  EXPECT_EQ(Byte(config, 0x50), 0x5A) << "the next field is untouched";
  ASSERT_EQ(LoadVbt(), EFI_SUCCESS);
  EXPECT_EQ(Word(OpRegion(), 0x064 + 28), u'E');
  EXPECT_EQ(Word(OpRegion(), 0x064 + 30), 0);
  EXPECT_TRUE(AllZero(OpRegion(), 0x084, 0x310 - 0x084));
}

TEST(GopVersion, NotAskedOrNotGivenLeavesTheField) {
  struct Case {
    const char* name;
    bool legacy;
    bool protocol;
    EFI_STATUS status;
    bool asked;
  };
  const Case cases[] = {
      {"legacy boot with a legacy BIOS", true, true, EFI_SUCCESS, false},
      {"no protocol", false, false, EFI_SUCCESS, false},
      {"service fails", false, true, EFI_DEVICE_ERROR, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Board board = BoardWith({c.legacy, c.legacy, false, false, false, false});
    if (c.protocol) {
      board.graphics.gop_version = u"2.0";
      board.graphics.gop_version_status = c.status;
    }
    sim::Platform platform(board);
    StartDriver(platform);
    UpdateGopVersion();
    const uint8_t* config = GraphicsConfig(platform);
    EXPECT_EQ(Word(config, 0x30), u'7') << "the policy's string stays";
    if (c.protocol) {
      EXPECT_EQ(Graphics(platform).gop_version->languages().size(), c.asked ? 1u : 0u);
    }
  }
}

}  // namespace

namespace {

// The version field holds 16 code units: 15 characters and the terminator fit, a 16th is cut.
TEST(GopVersion, CopyStopsAtTheFieldsLastUnit) {
  struct Case {
    std::u16string source;
    size_t copied;
  };
  const Case cases[] = {{u"", 0}, {u"123456789ABCDEF", 15}, {u"123456789ABCDEFG", 15}};
  for (const Case& c : cases) {
    uint8_t field[34];
    std::memset(field, 0xEE, sizeof(field));
    EXPECT_EQ(CopyVersionString(field, reinterpret_cast<const uint8_t*>(c.source.c_str())),
              c.copied);
    EXPECT_EQ(Word(field, 2 * c.copied), 0) << "terminated";
    EXPECT_EQ(Word(field, 32), 0xEEEE) << "nothing past the 32-byte field";
    if (c.copied < 15) {
      EXPECT_EQ(Byte(field, 2 * c.copied + 2), 0xEE) << "bytes after the terminator stay";
    }
  }
}

}  // namespace
