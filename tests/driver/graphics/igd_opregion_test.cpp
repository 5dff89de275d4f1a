// IgdOpRegionInit: the 8 KB block, its header and backlight group, the IGD registers and their
// boot-script records, as the driver builds them while it starts.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/graphics/igd_opregion.h"
#include "driver/platform/boot_script.h"
#include "tests/support/graphics_fixture.h"

namespace {

using namespace graphics_test;

sim::Board BoardWithPolicyValues(uint8_t platform_config, uint8_t power_conservation) {
  sim::Board board = sim::DefaultBoard();
  board.policy.graphics.platform_config = platform_config;
  board.policy.graphics.power_conservation_level = power_conservation;
  board.policy.graphics.platform_events = 0x00C0FFEE;
  for (size_t i = 0; i < board.policy.graphics.backlight_level_map.size(); ++i) {
    board.policy.graphics.backlight_level_map[i] = static_cast<uint16_t>(0x0A00 + 13 * i);
  }
  return board;
}

TEST(IgdOpRegion, HeaderAndBacklightGroupAtTheirOffsets) {
  sim::Platform platform(BoardWithPolicyValues(0x41, 0x06));
  StartDriver(platform);
  const uint8_t* region = OpRegion();
  ASSERT_NE(region, nullptr);
  const uint8_t signature[16] = {0x56, 0x65, 0x78, 0x69, 0x6C, 0x47, 0x72, 0x61,
                                 0x70, 0x68, 0x69, 0x63, 0x73, 0x4D, 0x65, 0x6D};
  EXPECT_EQ(Bytes(region, 0, 16), std::vector<uint8_t>(signature, signature + 16));
  EXPECT_EQ(Byte(region, 0x010), 8) << "the low byte of Size follows the signature";
  EXPECT_EQ(Dword(region, 0x010), 8u);
  EXPECT_EQ(Dword(region, 0x014), 0x02000000u);
  EXPECT_EQ(Dword(region, 0x058), 0x1Fu);
  EXPECT_EQ(Dword(region, 0x060), 0x43u);
  EXPECT_EQ(Dword(region, 0x310), 0xFFu);
  EXPECT_EQ(Dword(region, 0x314), 0x80000006u);
  EXPECT_EQ(Dword(region, 0x318), 0x80000064u);
  for (size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(Word(region, 0x31C + 2 * i), 0x0A00 + 13 * i) << i;
  }
  EXPECT_EQ(Dword(region, 0x39E), 0x06u << 1);
  EXPECT_EQ(Dword(region, 0x3A6), 0x00C0FFEEu);
  // Every other byte is zero: the fields above are the only ones written at start-up.
  EXPECT_TRUE(AllZero(region, 0x018, 0x058 - 0x018));
  EXPECT_TRUE(AllZero(region, 0x064, 0x310 - 0x064));
  EXPECT_TRUE(AllZero(region, 0x344, 0x39E - 0x344));
  EXPECT_TRUE(AllZero(region, 0x3A2, 4));
  EXPECT_TRUE(AllZero(region, 0x3AA, 8192 - 0x3AA));
  EXPECT_EQ(Dword(NvsArea(), 0x000), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(region)));
}

TEST(IgdOpRegion, PlatformConfigAndPowerConservationFromThePolicy) {
  struct Case {
    uint8_t platform_config;
    uint8_t power_conservation;
    uint32_t expected_config;
    uint32_t expected_conservation;
  };
  const Case cases[] = {
      {0x00, 0x00, 0x00000002, 0x00},
      {0xFF, 0xFF, 0x000000FF, 0x3E},
      {0x80, 0x21, 0x00000082, 0x02},
  };
  for (const Case& c : cases) {
    sim::Platform platform(BoardWithPolicyValues(c.platform_config, c.power_conservation));
    StartDriver(platform);
    ASSERT_NE(OpRegion(), nullptr);
    EXPECT_EQ(Dword(OpRegion(), 0x060), c.expected_config) << int(c.platform_config);
    EXPECT_EQ(Dword(OpRegion(), 0x39E), c.expected_conservation) << int(c.power_conservation);
  }
}

TEST(IgdOpRegion, IgdRegistersPointAtTheBlockAndAreRecordedForS3) {
  sim::Board board = sim::DefaultBoard();
  // Software SCI register: an event pending (bit 0), routed as SMI (bit 15 clear), and other
  // bits in 0xEA..0xEB that the 32-bit record must carry.
  board.pci[0].registers.push_back(sim::RegisterInit{0xE8, 4, 0x12340001, std::nullopt});
  ASSERT_TRUE(board.pci[0].location == (sim::PciLocation{0, 2, 0}));
  sim::Platform platform(board);
  StartDriver(platform);
  uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(OpRegion()));
  EXPECT_EQ(platform.machine().ConfigRead({0, 2, 0}, 0xFC, 4), address);
  EXPECT_EQ(platform.machine().ConfigRead({0, 2, 0}, 0xE8, 4), 0x12348000u);

  std::vector<sim::BootScriptRecord> igd;
  for (const sim::BootScriptRecord& record : platform.boot_script().records()) {
    if (record.address == 0xF80100FC || record.address == 0xF80100E8) {
      igd.push_back(record);
    }
  }
  // The first two are IgdOpRegionInit's (the S3 register save of PCI enumeration complete
  // records these registers again later).
  ASSERT_GE(igd.size(), 2u);
  EXPECT_EQ(igd[0].opcode, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE);
  EXPECT_EQ(igd[0].width, EfiBootScriptWidthUint32);
  EXPECT_EQ(igd[0].address, 0xF80100FCu);
  EXPECT_EQ(igd[0].value, address);
  EXPECT_EQ(igd[1].opcode, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE);
  EXPECT_EQ(igd[1].width, EfiBootScriptWidthUint32) << "the live write is 16 bits, the record 32";
  EXPECT_EQ(igd[1].address, 0xF80100E8u);
  EXPECT_EQ(igd[1].value, 0x12348000u);

  // The block is ACPI NVS, 8 KB, below 4 GB; the protocol points at it.
  const sim::AllocationRecord* record = FindAllocation(platform, address);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->type, EfiACPIMemoryNVS);
  EXPECT_GE(record->size, 8192u);
  auto* protocol =
      static_cast<IGD_OPREGION_PROTOCOL*>(platform.dxe().FindProtocol(kIgdOpRegionProtocolGuid));
  ASSERT_NE(protocol, nullptr);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(protocol->OpRegion), OpRegion());
}

TEST(IgdOpRegion, AbsentIgdLeavesAZeroBlockWithItsAddressOnly) {
  sim::Board board = sim::DefaultBoard();
  RemoveFunction(&board, {0, 2, 0});
  sim::Platform platform(board);
  platform.Boot();
  const uint8_t* region = OpRegion();
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(Dword(NvsArea(), 0x000), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(region)));
  EXPECT_TRUE(AllZero(region, 0, 8192)) << "End of DXE leaves it alone too";
  EXPECT_FALSE(platform.dxe().HasProtocol(kIgdOpRegionProtocolGuid));
  for (const sim::BootScriptRecord& record : platform.boot_script().records()) {
    EXPECT_FALSE(record.address >= 0xF8010000 && record.address < 0xF8011000)
        << std::hex << record.address;
  }
}

TEST(IgdOpRegion, WithoutSaPolicyNothingIsAllocated) {
  sim::Board board = sim::DefaultBoard();
  board.policy.present = false;
  sim::Platform platform(board);
  platform.Boot();
  EXPECT_EQ(OpRegion(), nullptr);
  EXPECT_EQ(Dword(NvsArea(), 0x000), 0u);
  EXPECT_FALSE(platform.dxe().HasProtocol(kIgdOpRegionProtocolGuid));
  EXPECT_TRUE(LogHas("no SaPolicy"));
}

TEST(IgdOpRegion, FailedAllocationIsReportedAndEndOfDxeCopes) {
  sim::Platform platform(sim::DefaultBoard());
  StartDriver(platform);
  ResetGraphicsState();
  platform.dxe().faults().fail_allocation_after = 1;
  EXPECT_EQ(IgdOpRegionInit(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(OpRegion(), nullptr);
  EXPECT_TRUE(LogHas("IgdOpRegion allocation failed: EFI_OUT_OF_RESOURCES"));
  platform.SignalEndOfDxe();  // the VBT and PlatformConfig steps find no block and stop
  EXPECT_TRUE(LogHas("no IgdOpRegion"));
}

}  // namespace

namespace {

// Without the SaNvsArea (its allocation failed) the block is still built and published through
// register 0xFC and the protocol; the fields that come from the area stay zero, and the discrete
// OpRegion, which is published only through the area, is not built.
TEST(IgdOpRegion, WithoutSaNvsAreaTheBlockIsStillPublished) {
  sim::Board board = BoardWithPolicyValues(0x41, 0x06);
  sim::Platform platform(board);
  platform.dxe().faults().fail_allocation_after = 1;  // the SaNvsArea's pages
  platform.Boot();
  ASSERT_EQ(NvsArea(), nullptr);
  ASSERT_NE(OpRegion(), nullptr);
  EXPECT_EQ(Dword(OpRegion(), 0x060), 0x1C3u) << "bit 7: the card on bus 1";
  EXPECT_EQ(Dword(OpRegion(), 0x39E), 0u) << "the power-conservation byte lives in the area";
  EXPECT_EQ(platform.machine().ConfigRead({0, 2, 0}, 0xFC, 4),
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(OpRegion())));
  EXPECT_TRUE(platform.dxe().HasProtocol(kIgdOpRegionProtocolGuid));
  EXPECT_EQ(GetGraphicsState()->DiscreteOpRegion, nullptr);
  EXPECT_TRUE(LogHas("discrete OpRegion: no SaNvsArea: EFI_NOT_FOUND"));
}

}  // namespace
