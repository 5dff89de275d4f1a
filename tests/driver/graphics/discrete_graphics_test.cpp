// External graphics detection and the discrete device's OpRegion.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/graphics/discrete_graphics.h"
#include "host/boot/pci_protocols.h"
#include "host/boot/platform_protocols.h"
#include "host/firmware/acpi_table_service.h"
#include "tests/support/graphics_fixture.h"
#include "tools/report/dmar_decode.h"

namespace {

using namespace graphics_test;

constexpr sim::PciLocation kDiscrete{1, 0, 0};

TEST(ExternalGraphics, DisplayControllerOffBusZeroSetsBit7) {
  struct Case {
    const char* name;
    bool keep_discrete;
    bool fail_its_reads;
    uint8_t platform_config;
    // The whole dword at OpRegion offset 0x060. Bit 7 is 0x80, so 0x102 without an external
    // display controller becomes 0x182 with one.
    uint32_t expected;
  };
  const Case cases[] = {
      {"display controller on bus 1 behind the PEG root port", true, false, 0x00, 0x182},
      {"only the IGD and devices on bus 0", false, false, 0x00, 0x102},
      {"bit 7 from the policy is cleared when nothing is found", false, false, 0x80, 0x102},
      {"a function whose configuration read fails is skipped", true, true, 0x00, 0x102},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Board board = sim::DefaultBoard();
    board.policy.graphics.platform_config = c.platform_config;
    if (!c.keep_discrete) {
      RemoveFunction(&board, kDiscrete);
    }
    sim::Platform platform(board);
    StartDriver(platform);
    if (c.fail_its_reads) {
      // The fault is set after start-up and before End of DXE, so the start-up code runs
      // undisturbed and the later search meets the failing reads.
      sim::PciProtocolsOf(platform).pci_io->FailConfigReads(kDiscrete);
    }
    platform.SignalEndOfDxe();
    ASSERT_NE(OpRegion(), nullptr);
    EXPECT_EQ(Dword(OpRegion(), 0x060), c.expected);
  }
}

// The discrete device's ROM: 32 KB initialization image (0x40 blocks at offset 0x02), the
// OpRegion part from offset 0x1000 (at 0x1A), filled with a VBT so every byte is known.
sim::OptionRomSpec DiscreteRom() {
  // Blocks are 512 bytes, so 0x40 of them make 0x8000. Taking away the VBT offset 0x1000 leaves
  // 0x7000, exactly the size of the VBT, which therefore fills the ROM to its end.
  sim::OptionRomSpec rom;
  rom.init_blocks = 0x40;
  rom.image_blocks = 0x40;
  rom.vbt_offset = 0x1000;
  rom.vbt = Vbt(0x7000, "DGPU");
  return rom;
}

// Narrows a pointer to the 32 bits that the area's field and the PCI register can hold.
uint32_t Address(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

TEST(DiscreteOpRegion, HoldsTheRomFromItsVbtOffsetToTheEndOfItsImage) {
  sim::Board board = sim::DefaultBoard();
  board.graphics.option_roms[kDiscrete] = DiscreteRom();
  board.policy.misc.field_30 = 0x00010001;  // DiscretePlatformConfig
  sim::Platform platform(board);
  platform.Boot();
  ASSERT_NE(GetGraphicsState()->DiscreteOpRegion, nullptr);
  EXPECT_EQ(GetGraphicsState()->DiscreteOpRegionSize, 0x7000u);
  const uint8_t* block = GetGraphicsState()->DiscreteOpRegion;
  const std::vector<uint8_t>& rom = platform.machine().FindFunction(kDiscrete)->option_rom();
  ASSERT_EQ(rom.size(), 0x8000u);
  // The expected block is built from the device's own ROM, from 0x1000 to its end. The policy
  // value is then ORed into the dword at 0x60, so bits that the ROM already has there must be
  // kept.
  std::vector<uint8_t> expected(rom.begin() + 0x1000, rom.end());
  uint32_t config = Dword(expected.data(), 0x60) | 0x00010001;
  std::memcpy(expected.data() + 0x60, &config, 4);
  EXPECT_EQ(Bytes(block, 0, 0x7000), expected);
  EXPECT_EQ(Dword(NvsArea(), 0x130), Address(block));
  // The block's address is published twice: in the SaNvsArea at 0x130 and in the device's
  // configuration register 0xFC.
  EXPECT_EQ(platform.machine().ConfigRead(kDiscrete, 0xFC, 4), Address(block));
  const sim::AllocationRecord* record = FindAllocation(platform, Address(block));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->type, EfiACPIMemoryNVS);
}

TEST(DiscreteOpRegion, UnusableRomsArePassedOver) {
  struct Case {
    const char* name;
    // Runs before the platform exists and gets a null second argument, so a shape may change only
    // the board.
    std::function<void(sim::Board*, sim::Platform*)> shape;
    bool after_start;
  };
  const Case cases[] = {
      {"no ROM image", [](sim::Board*, sim::Platform*) {}, false},
      {"VBT offset not below the initialization size",
       [](sim::Board* b, sim::Platform*) {
         sim::OptionRomSpec rom = DiscreteRom();
         // 0x8000 equals the initialization size (0x40 blocks of 512 bytes), so this is the
         // smallest offset that must be refused. The VBT is dropped because no room is left for it
         // at that offset.
         rom.vbt_offset = 0x8000;
         rom.vbt.reset();
         b->graphics.option_roms[kDiscrete] = rom;
       },
       false},
      {"initialization image larger than the ROM",
       [](sim::Board* b, sim::Platform*) {
         sim::OptionRomSpec rom = DiscreteRom();
         rom.init_blocks = 0x80;  // 64 KB claimed, 32 KB there
         b->graphics.option_roms[kDiscrete] = rom;
       },
       false},
      {"ROM without 0xAA55",
       [](sim::Board* b, sim::Platform*) {
         sim::OptionRomSpec rom = DiscreteRom();
         rom.signature = 0x0000;
         b->graphics.option_roms[kDiscrete] = rom;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Board board = sim::DefaultBoard();
    c.shape(&board, nullptr);
    sim::Platform platform(board);
    platform.Boot();
    ASSERT_NE(GetGraphicsState()->DiscreteOpRegion, nullptr);
    // A ROM that can't be used still leads to a block: 8 KB of zeros whose address goes into the
    // area. Register 0xFC of the device stays 0, which tells this fallback from a block copied out
    // of a ROM.
    EXPECT_EQ(GetGraphicsState()->DiscreteOpRegionSize, 8192u);
    EXPECT_TRUE(AllZero(GetGraphicsState()->DiscreteOpRegion, 0, 8192));
    EXPECT_EQ(Dword(NvsArea(), 0x130), Address(GetGraphicsState()->DiscreteOpRegion));
    EXPECT_EQ(platform.machine().ConfigRead(kDiscrete, 0xFC, 4), 0u);
  }
}

TEST(DiscreteOpRegion, UnknownLocationKeepsTheCopyOnly) {
  sim::Board board = sim::DefaultBoard();
  board.graphics.option_roms[kDiscrete] = DiscreteRom();
  // All ones would be unmistakable if they were ORed into the copy. The dword at 0x60 must instead
  // equal the ROM's dword at 0x1060, that is 0x1000 + 0x60.
  board.policy.misc.field_30 = 0xFFFFFFFF;
  sim::Platform platform(board);
  StartDriver(platform);
  // Has to come between start-up and End of DXE, because the location is asked for while the End
  // of DXE event is handled.
  sim::PciProtocolsOf(platform).pci_io->FailLocation(kDiscrete);
  platform.SignalEndOfDxe();
  const std::vector<uint8_t>& rom = platform.machine().FindFunction(kDiscrete)->option_rom();
  ASSERT_NE(GetGraphicsState()->DiscreteOpRegion, nullptr);
  EXPECT_EQ(Dword(GetGraphicsState()->DiscreteOpRegion, 0x60), Dword(rom.data(), 0x1060));
  EXPECT_EQ(platform.machine().ConfigRead(kDiscrete, 0xFC, 4), 0u);
  EXPECT_TRUE(LogHas("discrete graphics location unknown: EFI_DEVICE_ERROR"));
}

TEST(DiscreteOpRegion, BlockTooShortForPlatformConfigIsNotWrittenPast) {
  sim::Board board = sim::DefaultBoard();
  sim::OptionRomSpec rom;
  rom.init_blocks = 1;
  rom.image_blocks = 1;
  // 0x200 - 0x1F0 = 0x10, so the block ends long before the dword at 0x60, which would need at
  // least 0x64 bytes.
  rom.vbt_offset = 0x1F0;  // 16 bytes to the end of the 512-byte image
  board.graphics.option_roms[kDiscrete] = rom;
  board.policy.misc.field_30 = 0xFFFFFFFF;
  sim::Platform platform(board);
  platform.Boot();
  ASSERT_EQ(GetGraphicsState()->DiscreteOpRegionSize, 0x10u);
  // The rest of the page still holds the allocator's fill: nothing was written past the block.
  EXPECT_EQ(Dword(GetGraphicsState()->DiscreteOpRegion, 0x60), 0xAFAFAFAFu);
  // Offset 0x10 is the first byte after the block, so this catches a copy that is even one byte
  // too long.
  EXPECT_EQ(Byte(GetGraphicsState()->DiscreteOpRegion, 0x10), 0xAF);
  // A short block is still published in register 0xFC; the step that is left out is the merge of
  // the policy value.
  EXPECT_EQ(platform.machine().ConfigRead(kDiscrete, 0xFC, 4),
            Address(GetGraphicsState()->DiscreteOpRegion));
}

}  // namespace
