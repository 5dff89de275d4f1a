// The address-map model: channel geometry, the configuration selector and refiner, and the
// constant tables.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "driver/address_translation/address_translation.h"
#include "tests/support/translation_settings.h"

namespace {

using at_test::Dimm;
using at_test::DimmDecodeOf;

TEST(ChannelGeometry, EmptyChannelStillCountsAHighDensityX8DimmL) {
  // Size 0 with the high-density bit and width code 0 (x8).
  const ChannelGeometry g = DeriveChannelGeometry(0, kDimmDecodeDimmLHighDensity);
  EXPECT_EQ(g.DimmCount, 0);
  EXPECT_EQ(g.RankCount, 0);
  EXPECT_EQ(g.HighDensityX8Count, 1);
}

TEST(ChannelGeometry, Table) {
  struct Case {
    uint32_t dimm_decode;
    uint16_t dimm_count, rank_count, high_density_x8;
    bool same_width;
    uint32_t l_lines, s_lines;
  };
  const Case cases[] = {
      {DimmDecodeOf({8, 0}), 1, 1, 0, true, 8u << 24, 0},
      // No DIMM S: same width whatever DimmSWidth holds.
      {DimmDecodeOf({8, 0}) | kDimmDecodeDimmSWidth, 1, 1, 0, true, 8u << 24, 0},
      {DimmDecodeOf({8, 0, true}, {4, 1}), 2, 3, 0, false, 8u << 24, 4u << 24},
      {DimmDecodeOf({8, 0, true, true}, {8, 0, true, true}), 2, 4, 2, true, 8u << 24, 8u << 24},
      {DimmDecodeOf({8, 1, false, true}, {8, 0, false, true}), 2, 2, 1, false, 8u << 24, 8u << 24},
      {DimmDecodeOf({63, 2}), 1, 1, 0, true, 63u << 24, 0},
  };
  for (const Case& t : cases) {
    const ChannelGeometry g = DeriveChannelGeometry(0, t.dimm_decode);
    EXPECT_EQ(g.DimmCount, t.dimm_count) << std::hex << t.dimm_decode;
    EXPECT_EQ(g.RankCount, t.rank_count) << std::hex << t.dimm_decode;
    EXPECT_EQ(g.HighDensityX8Count, t.high_density_x8) << std::hex << t.dimm_decode;
    EXPECT_EQ(g.SameWidth, t.same_width) << std::hex << t.dimm_decode;
    EXPECT_EQ(g.DimmLLines, t.l_lines);
    EXPECT_EQ(g.DimmSLines, t.s_lines);
  }
}

TEST(ChannelGeometry, WidthCodes) {
  EXPECT_EQ(DeviceWidthBits(0), 8);
  EXPECT_EQ(DeviceWidthBits(1), 16);
  EXPECT_EQ(DeviceWidthBits(2), 32);
  EXPECT_EQ(DeviceWidthBits(3), 40);
}

struct SelectCase {
  const char* what;
  uint16_t type, d, r;
  bool l2;
  uint16_t x;
  bool h;
  uint16_t w;
  bool s, ri;
  uint8_t interleaved, not_interleaved;
};

TEST(SelectMapConfiguration, SpecialCases) {
  const SelectCase cases[] = {
      {"DDR3 without RI", 1, 2, 4, true, 0, false, 8, true, false, 42, 42},
      {"DDR3 single-rank", 1, 1, 1, false, 0, false, 8, true, true, 0, 0},
      {"DDR3 two single-rank DIMMs", 1, 2, 2, false, 0, false, 8, true, true, 1, 0},
      {"DDR3 three ranks, L single", 1, 2, 3, false, 0, false, 8, true, true, 4, 0},
      {"DDR3 three ranks, L dual", 1, 2, 3, true, 0, false, 8, true, true, 4, 2},
      {"DDR3 all high-density, three ranks, L single", 1, 2, 3, false, 2, true, 8, true, true, 10,
       6},
      {"DDR3 single-rank L, dual-rank high-density x8 S", 1, 2, 3, false, 1, false, 8, true, true,
       16, 16},
      {"DDR3 dual-rank high-density x8 L, single-rank S", 1, 2, 3, true, 1, true, 8, true, true, 18,
       8},
      {"DDR3 mixed, four ranks", 1, 2, 4, true, 1, true, 8, true, true, 14, 8},
      {"DDR4 without RI", 0, 1, 1, false, 0, false, 16, true, false, 40, 40},
      {"DDR4 two x8 DIMMs, three ranks, L dual", 0, 2, 3, true, 0, false, 8, true, true, 24, 22},
      {"DDR4 two x16 DIMMs, three ranks, L single", 0, 2, 3, false, 0, false, 16, true, true, 30,
       26},
      {"DDR4 mixed widths, two ranks, L x16", 0, 2, 2, false, 0, false, 16, false, true, 32, 26},
      {"DDR4 mixed widths, three ranks, L dual x16", 0, 2, 3, true, 0, false, 16, false, true, 38,
       28},
      {"DDR4 mixed widths, three ranks, L single x8", 0, 2, 3, false, 0, false, 8, false, true, 38,
       20},
      {"DDR4 mixed widths, four ranks, L x8", 0, 2, 4, true, 0, false, 8, false, true, 34, 22},
      {"LP x16 dual-rank", 2, 1, 2, true, 0, false, 16, true, true, 47, 47},
      {"LP x32 single-rank, further type", 3, 2, 1, false, 0, false, 32, true, true, 44, 44},
      {"LP x8 is unknown", 2, 1, 1, false, 0, false, 8, true, true, 0, 0},
      {"LP three ranks is unknown", 2, 2, 3, true, 0, false, 16, true, true, 0, 0},
      {"LP without RI", 2, 1, 1, false, 0, false, 16, true, false, 48, 48},
  };
  for (const SelectCase& t : cases) {
    EXPECT_EQ(SelectMapConfiguration(t.type, t.d, t.r, t.l2, t.x, t.h, t.w, t.s, t.ri, true),
              t.interleaved)
        << t.what;
    EXPECT_EQ(SelectMapConfiguration(t.type, t.d, t.r, t.l2, t.x, t.h, t.w, t.s, t.ri, false),
              t.not_interleaved)
        << t.what;
  }
}

TEST(SelectMapConfiguration, AChoiceWithoutDimmSelectIsTheSameForBothHalves) {
  // The cores place a channel's DIMMs one after the other when the first choice (made for the
  // alternating region) has no DIMM-select bit, and then use it for the whole channel.
  const uint16_t widths[] = {8, 16, 32, 40};
  int checked = 0;
  for (uint16_t t = 0; t < 4; ++t)
    for (uint16_t d = 0; d <= 2; ++d)
      for (uint16_t r = 0; r <= 4; ++r)
        for (int l2 = 0; l2 < 2; ++l2)
          for (uint16_t x = 0; x <= 2; ++x)
            for (int h = 0; h < 2; ++h)
              for (uint16_t w : widths)
                for (int same = 0; same < 2; ++same)
                  for (int ri = 0; ri < 2; ++ri) {
                    const uint8_t g = SelectMapConfiguration(t, d, r, l2, x, h, w, same, ri, true);
                    ASSERT_LT(g, kMapConfigurationCount);
                    if (DramBitMapTable[g][kBitMapDimmSelect] != 0) {
                      continue;
                    }
                    ++checked;
                    EXPECT_EQ(SelectMapConfiguration(t, d, r, l2, x, h, w, same, ri, false), g)
                        << "type " << t << " dimms " << d << " ranks " << r;
                  }
  EXPECT_GT(checked, 1000);
}

TEST(RefineMapConfiguration, Table) {
  struct Case {
    uint8_t first;
    bool dual, high_density;
    uint16_t width;
    uint8_t result;
  };
  const Case cases[] = {
      {4, true, false, 8, 4},     {4, false, false, 8, 5},    {24, true, false, 8, 24},
      {24, false, false, 8, 25},  {30, false, false, 16, 31}, {12, false, true, 8, 12},
      {12, false, true, 16, 13},  {18, true, false, 8, 19},   {42, false, true, 8, 43},
      {42, false, false, 8, 42},  {38, false, false, 8, 39},  {38, false, false, 16, 38},
      {32, false, false, 8, 32},  {32, false, false, 16, 33}, {34, false, false, 8, 34},
      {34, false, false, 16, 35}, {36, false, false, 16, 37}, {40, false, false, 8, 40},
      {40, false, false, 16, 41}, {48, false, false, 32, 48}, {48, false, false, 16, 49},
      {20, false, false, 16, 20}, {0, true, true, 8, 0},
  };
  for (const Case& t : cases) {
    EXPECT_EQ(RefineMapConfiguration(t.first, t.dual, t.high_density, t.width), t.result)
        << int(t.first) << (t.dual ? " dual" : " single") << " x" << t.width;
  }
}

TEST(MapTables, RowNumberEqualsIndexAndEachBitHasOnePosition) {
  for (uint32_t n = 0; n < kMapConfigurationCount; ++n) {
    EXPECT_EQ(DramBitMapTable[n][kBitMapNumber], n);
    EXPECT_EQ(DramHashTable[n][kHashNumber], n);
    bool used[64] = {};
    for (uint32_t byte = 1; byte < kBitMapRowSize; ++byte) {
      const uint8_t position = DramBitMapTable[n][byte];
      if (position == 0) {
        continue;
      }
      EXPECT_FALSE(used[position]) << "configuration " << n << " position " << int(position);
      used[position] = true;
    }
    // A partner belongs to a coordinate bit the configuration has.
    const uint32_t partnered[] = {kBitMapDimmSelect, kBitMapRank,  kBitMapBankGroup1,
                                  kBitMapBankGroup0, kBitMapBank1, kBitMapBank0,
                                  kBitMapColumn10};
    for (uint32_t i = 0; i < 7; ++i) {
      if (DramHashTable[n][i + 1] != 0) {
        EXPECT_NE(DramBitMapTable[n][partnered[i]], 0) << "configuration " << n << " byte " << i;
      }
    }
  }
  EXPECT_EQ(std::memcmp(&DramBitMapTable[23][1], &DramBitMapTable[24][1], kBitMapRowSize - 1), 0);
  EXPECT_EQ(std::memcmp(&DramBitMapTable[34][1], &DramBitMapTable[36][1], kBitMapRowSize - 1), 0);
  // Spot values: configuration 20 (DDR4 x8 single rank) and 33's split row.
  EXPECT_EQ(DramBitMapTable[20][kBitMapBankGroup1], 14);
  EXPECT_EQ(DramBitMapTable[20][kBitMapRow16], 33);
  EXPECT_EQ(DramBitMapTable[20][kBitMapColumn10], 0);
  EXPECT_EQ(DramBitMapTable[33][kBitMapRow0], 16);
  EXPECT_EQ(DramBitMapTable[33][kBitMapRow0 - 1], 18);
  EXPECT_EQ(DramHashTable[32][kHashBank1], 0);
  EXPECT_EQ(DramHashTable[36][kHashBank0], 0);
  EXPECT_EQ(DramHashTable[14][kHashColumn10], 18);
}

// A table of primitives that counts its calls: the cores compute through it.
int g_calls = 0;
UINT64 CountingLShift(UINT64 v, UINTN n) {
  ++g_calls;
  return v << n;
}
UINT64 CountingRShift(UINT64 v, UINTN n) {
  ++g_calls;
  return v >> n;
}

TEST(DecodeServices, CoresUseTheTableTheyAreGiven) {
  DecodeServices services = kDecodeServices;
  services.LShiftU64 = CountingLShift;
  services.RShiftU64 = CountingRShift;
  const AddressDecodeRegisters r = at_test::SettingB();
  UINT16 c, d, k, bg, b, col;
  UINT32 row;
  g_calls = 0;
  ASSERT_TRUE(TranslateSystemToDram(&services, 0x12345678, r, &c, &d, &k, &bg, &b, &row, &col));
  EXPECT_GT(g_calls, 0);
  UINT16 c2, d2, k2, bg2, b2, col2;
  UINT32 row2;
  ASSERT_TRUE(TranslateSystemToDram(&kDecodeServices, 0x12345678, r, &c2, &d2, &k2, &bg2, &b2,
                                    &row2, &col2));
  EXPECT_EQ(row, row2);
  EXPECT_EQ(col, col2);
  g_calls = 0;
  UINT64 a = 0;
  ASSERT_TRUE(TranslateDramToSystem(&services, c, d, k, bg, b, row, col, r, &a));
  EXPECT_GT(g_calls, 0);
  EXPECT_EQ(a, 0x12345678u & ~7u);
}

}  // namespace
