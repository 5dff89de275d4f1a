// Map configurations where an XOR partner of enhanced interleaving is another coordinate bit
// rather than a row or column bit: the DRAM-to-system direction has to read it as the line holds
// it when the bit is placed (after the DIMM-select bit, or after the bank or bank-group bit
// placed before it). The per-call services translate every sampled line of such populations
// back, or, where the population itself has lines that do not come back, give the batch
// decoder's answers.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "driver/address_translation/address_translation.h"
#include "host/memory/batch_decoder.h"
#include "tests/support/translation_settings.h"

namespace {

struct PartnerCase {
  const char* name;
  uint32_t ddr_type;
  at_test::Dimm dimm_l;
  at_test::Dimm dimm_s;
  // The configuration the selection table gives DIMM L where the DIMMs alternate (the DIMM
  // S one is the next).
  uint8_t configuration;
  bool every_line_comes_back;
};

// DDR4 with two widths, DIMM L x8: two single-rank DIMMs use 32 (bank-group bit 1 paired with
// the DIMM-select bit) and 33 (bank bit 0 with it); two dual-rank DIMMs use 34 (bank-group bit 1
// paired with bank bit 1). DDR3 with DIMM L the only high-density x8 one: four ranks use 14,
// three ranks 18 (column 10 paired with bank-group bit 0).
const PartnerCase kCases[] = {
    {"Ddr4X8AndX16SingleRank", kDdrTypeDdr4, {1, 0, false, false}, {1, 1, false, false}, 32, true},
    {"Ddr4X8AndX16DualRank", kDdrTypeDdr4, {1, 0, true, false}, {1, 1, true, false}, 34, true},
    {"Ddr3HighDensityX8DualAndX8Dual",
     kDdrTypeDdr3,
     {1, 0, true, true},
     {1, 0, true, false},
     14,
     false},
    {"Ddr3HighDensityX8DualAndX8Single",
     kDdrTypeDdr3,
     {1, 0, true, true},
     {1, 0, false, false},
     18,
     false},
};

class PartnerOnCoordinateBit : public ::testing::TestWithParam<PartnerCase> {};

TEST_P(PartnerOnCoordinateBit, LinesTranslateBack) {
  const PartnerCase& c = GetParam();
  at_test::Controls controls;
  controls.rank_interleave = true;
  controls.enhanced_interleave = true;
  const AddressDecodeRegisters r =
      at_test::Population(c.ddr_type, at_test::DimmDecodeOf(c.dimm_l, c.dimm_s), 0, controls, {});

  // The population is one that uses the configuration.
  const ChannelGeometry g = DeriveChannelGeometry(r.IntraChannelDecode[0], r.DimmDecode[0]);
  const UINT8 first = SelectMapConfiguration(
      static_cast<UINT16>(c.ddr_type), g.DimmCount, g.RankCount, g.DimmLDualRank,
      g.HighDensityX8Count, g.DimmLHighDensity, g.DimmLWidthBits, g.SameWidth, TRUE, TRUE);
  ASSERT_EQ(RefineMapConfiguration(first, g.DimmLDualRank, g.DimmLHighDensity, g.DimmLWidthBits),
            c.configuration);
  ASSERT_EQ(RefineMapConfiguration(first, g.DimmSDualRank, g.DimmSHighDensity, g.DimmSWidthBits),
            c.configuration + 1);

  const sim::BatchDecoder decoder(r);
  const uint64_t lines = (r.Tom & kHostBridgeMemoryMapAddressMask) >> 6;
  uint64_t checked = 0;
  std::string first_problem;
  for (uint64_t line = 0; line < lines && first_problem.empty(); line += 61) {
    const uint64_t address = line << 6 | (line & 7) << 3;
    UINT16 channel, dimm, rank, bank_group, bank, column;
    UINT32 row;
    ASSERT_TRUE(TranslateSystemToDram(&kDecodeServices, address, r, &channel, &dimm, &rank,
                                      &bank_group, &bank, &row, &column))
        << address;
    UINT64 back = 0;
    const bool back_ok = TranslateDramToSystem(&kDecodeServices, channel, dimm, rank, bank_group,
                                               bank, row, column, r, &back);
    const sim::DramCoordinates coordinates{channel, dimm, rank, bank_group, bank, row, column};
    uint64_t batch = 0;
    const bool batch_ok = decoder.DramToSystem(coordinates, &batch);
    ++checked;
    if ((c.every_line_comes_back && (!back_ok || back != address)) || back_ok != batch_ok ||
        (back_ok && back != batch)) {
      first_problem = "line " + std::to_string(line) + ": back " +
                      (back_ok ? std::to_string(back) : "fails") + ", batch decoder " +
                      (batch_ok ? std::to_string(batch) : "fails");
    }
  }
  EXPECT_GT(checked, 0u);
  EXPECT_EQ(first_problem, "");
}

INSTANTIATE_TEST_SUITE_P(Configurations, PartnerOnCoordinateBit, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PartnerCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
