// The memory map a register setting implies, as `sadxe map` shows it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/memory/memory_map.h"
#include "tests/support/translation_settings.h"

namespace {

using sim::MapBlock;
using sim::MapKind;

constexpr uint64_t kGb = 1ULL << 30;

void ExpectBlocks(const std::vector<MapBlock>& got, const std::vector<MapBlock>& expected,
                  const char* what) {
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].begin, expected[i].begin) << what << " block " << i;
    EXPECT_EQ(got[i].end, expected[i].end) << what << " block " << i;
    EXPECT_EQ(got[i].kind, expected[i].kind) << what << " block " << i;
    EXPECT_NE(got[i].label.find(expected[i].label), std::string::npos)
        << what << " block " << i << ": " << got[i].label;
  }
}

TEST(MemoryMap, SystemMapOfSettingA) {
  // 16 GB, TOLUD 2 GB, the 2 GB behind the hole at 16 GB.
  const sim::MemoryMapView view = sim::DescribeMemoryMap(at_test::SettingA());
  EXPECT_EQ(view.tolud, 2 * kGb);
  EXPECT_EQ(view.tom, 16 * kGb);
  EXPECT_EQ(view.touud, 18 * kGb);
  ExpectBlocks(view.system,
               {{0, 2 * kGb, MapKind::kDram, "", "DRAM below TOLUD"},
                {2 * kGb, 4 * kGb, MapKind::kMmio, "", "MMIO hole"},
                {4 * kGb, 16 * kGb, MapKind::kDram, "", "DRAM above 4 GB"},
                {16 * kGb, 18 * kGb, MapKind::kRemapWindow, "",
                 "DRAM at memory addresses 0x80000000-0xFFFFFFFF"}},
               "system");
  ExpectBlocks(view.memory,
               {{0, 16 * kGb, MapKind::kDram, "", "channels 0 and 1 alternate line by line"}},
               "memory");
  ASSERT_EQ(view.channels.size(), 2u);
  ExpectBlocks(view.channels[1].parts,
               {{0, 8 * kGb, MapKind::kDram, "",
                 "slot 0 (DIMM L, 8 GB single-rank x8 DDR4), "
                 "configuration 20, one rank"}},
               "channel 1");
}

TEST(MemoryMap, ChannelsDimmsAndRanks) {
  at_test::Controls ri;
  ri.rank_interleave = true;
  // Channel 0: a dual-rank 16 GB x8 DIMM beside an 8 GB one; channel 1: one 8 GB DIMM.
  const AddressDecodeRegisters two =
      at_test::Population(kDdrTypeDdr4, at_test::DimmDecodeOf({16, 0, true}, {8, 0}),
                          at_test::DimmDecodeOf({8, 0}), ri, ri, 0x10001040);
  const sim::MemoryMapView view = sim::DescribeMemoryMap(two);
  ExpectBlocks(view.memory,
               {{0, 16 * kGb, MapKind::kDram, "", "hashed on address bits 6, 12"},
                {16 * kGb, 32 * kGb, MapKind::kDram, "", "channel 0 alone"}},
               "memory");
  // Two x8 DIMMs, three ranks, DIMM L dual-rank: configuration 24 where they alternate
  // (DIMM select on bit 17, rank on bit 15), 25 for the single-rank DIMM S, 22 above.
  ExpectBlocks(view.channels[0].parts,
               {{0, 16 * kGb, MapKind::kDram, "",
                 "slots 0 and 1 alternate on DIMM-address bit 17: slot 0 (DIMM L, 16 GB "
                 "dual-rank x8 DDR4), configuration 24, ranks alternate on DIMM-address bit 15; "
                 "slot 1 (DIMM S, 8 GB single-rank x8 DDR4), configuration 25, one rank"},
                {16 * kGb, 24 * kGb, MapKind::kDram, "", "configuration 22"}},
               "channel 0");

  // Stacked at 8 GB; channel 1 below the boundary with the swap bit.
  AddressDecodeRegisters stacked = at_test::SettingC();
  stacked.InterChannelDecode |= kInterChannelDecodeStackedSwap;
  ExpectBlocks(sim::DescribeMemoryMap(stacked).memory,
               {{0, 8 * kGb, MapKind::kDram, "", "channel 1 (stacked below"},
                {8 * kGb, 16 * kGb, MapKind::kDram, "", "channel 0 (stacked above"}},
               "stacked");

  // A DIMM whose rows do not fit, and high-order rank interleave.
  at_test::Controls high_order = ri;
  high_order.high_order = true;
  high_order.high_order_bit = 3;
  const AddressDecodeRegisters odd =
      at_test::Population(kDdrTypeDdr4, at_test::DimmDecodeOf({17, 0}),
                          at_test::DimmDecodeOf({2, 0, true}), ri, high_order);
  const sim::MemoryMapView odd_view = sim::DescribeMemoryMap(odd);
  ExpectBlocks(odd_view.channels[0].parts,
               {{0, 17 * kGb, MapKind::kUnplaced, "",
                 "not translated: 139264 rows per rank do not fit the row field"}},
               "17 GB DIMM");
  ExpectBlocks(odd_view.channels[1].parts,
               {{0, 2 * kGb, MapKind::kDram, "", "rank = DIMM-address bit 23"}}, "high order");
}

TEST(MemoryMap, ReservedRangeSplitsItsDramBlock) {
  sim::MemoryMapView view = sim::DescribeMemoryMap(at_test::SettingA());
  sim::AddReservedRange(&view, 0x43FDF000, 0x43FDF1F4, "SaNvsArea", "SaNvsArea (ACPI NVS)");
  ASSERT_EQ(view.system.size(), 6u);
  EXPECT_EQ(view.system[0].end, 0x43FDF000u);
  EXPECT_EQ(view.system[1].kind, MapKind::kReserved);
  EXPECT_EQ(view.system[1].end - view.system[1].begin, 500u);
  EXPECT_EQ(view.system[2].begin, 0x43FDF1F4u);
  EXPECT_EQ(view.system[2].end, 2 * kGb);
  // A range outside DRAM changes nothing.
  sim::AddReservedRange(&view, 3 * kGb, 3 * kGb + 4096, "x", "x");
  EXPECT_EQ(view.system.size(), 6u);
}

TEST(MemoryMap, SizeText) {
  EXPECT_EQ(sim::SizeText(16 * kGb), "16 GB");
  EXPECT_EQ(sim::SizeText(64ULL << 20), "64 MB");
  EXPECT_EQ(sim::SizeText(500), "500 bytes");
  EXPECT_EQ(sim::SizeText(3ULL << 29), "1.5 GB");
  EXPECT_EQ(sim::SizeText(4096), "4 KB");
}

}  // namespace
