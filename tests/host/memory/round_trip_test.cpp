// System address -> DRAM coordinates -> system address comes back, over every line of small
// populations and over a random sample of large ones, including the layouts this decoder
// chose for the high-order rank case and for two-DIMM channels.
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/translation_settings.h"

#include "host/board/memory_board.h"
#include "host/memory/batch_decoder.h"
#include "host/memory/memory_sweep.h"

namespace {

using sim::DdrType;
using sim::MemoryChannel;
using sim::MemoryConfig;
using sim::MemoryDimm;

MemoryDimm Dimm(uint32_t gb, uint32_t width = 8, uint32_t ranks = 1, bool high_density = false) {
  MemoryDimm d;
  d.size_gb = gb;
  d.width = width;
  d.ranks = ranks;
  d.high_density = high_density;
  return d;
}

struct Options {
  bool rank_interleave = true;
  bool enhanced_interleave = false;
  bool high_order = false;
  uint32_t high_order_bit = 0;
};

MemoryChannel Channel(MemoryDimm slot0, MemoryDimm slot1, Options o) {
  MemoryChannel c;
  c.slots = {slot0, slot1};
  c.rank_interleave = o.rank_interleave;
  c.enhanced_interleave = o.enhanced_interleave;
  c.high_order_rank_interleave = o.high_order;
  c.high_order_rank_bit = o.high_order_bit;
  return c;
}

struct Population {
  std::string name;
  DdrType type;
  MemoryChannel channel0;
  MemoryChannel channel1;
  bool hash = false;
  uint32_t hash_mask = 0;
  uint32_t hash_lsb = 0;
  bool stacked = false;
};

// Names the population in test listings.
void PrintTo(const Population& p, std::ostream* os) {
  *os << p.name;
}

MemoryConfig ConfigOf(const Population& p) {
  MemoryConfig config;
  config.type = p.type;
  config.channels = {p.channel0, p.channel1};
  config.channel_hash = p.hash;
  config.hash_mask = p.hash_mask;
  config.hash_lsb = p.hash_lsb;
  config.stacked = p.stacked;
  config.tolud = 0x80000000;
  return config;
}

std::string Describe(const sim::SweepProblem& p) {
  char text[200];
  std::snprintf(text, sizeof(text),
                "0x%llx -> %s ch %u dimm %u rank %u bg %u bank %u row %u col %u -> %s 0x%llx",
                static_cast<unsigned long long>(p.address), p.forward_ok ? "ok" : "FAILS",
                p.coordinates.channel, p.coordinates.dimm, p.coordinates.rank,
                p.coordinates.bank_group, p.coordinates.bank, p.coordinates.row,
                p.coordinates.column, p.back_ok ? "ok" : "FAILS",
                static_cast<unsigned long long>(p.back));
  return text;
}

const MemoryChannel kEmpty = Channel({}, {}, {});

const Options kRi{true, false};
const Options kRiEi{true, true};

// Each population is its own test, so the runner spreads them over the cores.
const Population kSmallPopulations[] = {
    {"Ddr4X8_1GbPerChannel", DdrType::kDdr4, Channel(Dimm(1), {}, kRi), Channel(Dimm(1), {}, kRi)},
    {"Ddr4X8_1GbPerChannel_EnhancedHashingLsb2", DdrType::kDdr4, Channel(Dimm(1), {}, kRiEi),
     Channel(Dimm(1), {}, kRiEi), true, 0xFFFC0, 2},
    {"Ddr4X16_DualRank1Gb_Enhanced", DdrType::kDdr4, Channel(Dimm(1, 16, 2), {}, kRiEi), kEmpty},
    {"Ddr4X8_2GbAnd1GbDimms_Enhanced", DdrType::kDdr4, Channel(Dimm(2), Dimm(1), kRiEi), kEmpty},
    {"Ddr4X8_1GbAndDualRank2Gb_DimmLInSlot1", DdrType::kDdr4,
     Channel(Dimm(1, 8, 1), Dimm(2, 8, 2), kRiEi), kEmpty},
    {"Ddr4X8_DualRank2Gb_NoRankInterleave", DdrType::kDdr4,
     Channel(Dimm(2, 8, 2), {}, {false, true}), kEmpty},
    {"Ddr3X8_1GbPerChannel_Stacked", DdrType::kDdr3, Channel(Dimm(1), {}, kRi),
     Channel(Dimm(1), {}, kRi), false, 0, 0, true},
    {"Ddr3X16_DualRank2GbAnd1Gb_Enhanced", DdrType::kDdr3,
     Channel(Dimm(2, 16, 2), Dimm(1, 16, 1), kRiEi), kEmpty},
    {"Ddr3X8_DualRank1Gb_HighOrderBit0_Enhanced", DdrType::kDdr3,
     Channel(Dimm(1, 8, 2), {}, {true, true, true, 0}), kEmpty},
    {"Ddr3X8_DualRank1Gb_HighOrderBit7_NoRankInterleave", DdrType::kDdr3,
     Channel(Dimm(1, 8, 2), {}, {false, false, true, 7}), kEmpty},
    {"Ddr4X8_DualRank1Gb_HighOrderBit3_Enhanced", DdrType::kDdr4,
     Channel(Dimm(1, 8, 2), {}, {true, true, true, 3}), kEmpty},
    {"Ddr4X16_DualRank1Gb_HighOrderBit1_Enhanced", DdrType::kDdr4,
     Channel(Dimm(1, 16, 2), {}, {true, true, true, 1}), kEmpty},
    {"Ddr4X8_TwoDualRank1Gb_HighOrderInAlternatingRegion", DdrType::kDdr4,
     Channel(Dimm(1, 8, 2), Dimm(1, 8, 2), {true, true, true, 2}), kEmpty},
    {"Ddr3X8_DualRankAndSingleRank1Gb_HighOrder_Enhanced", DdrType::kDdr3,
     Channel(Dimm(1, 8, 2), Dimm(1, 8, 1), {true, true, true, 1}), kEmpty},
    {"Ddr3X8_DualRank2GbAnd1Gb_HighOrderWithoutRankInterleave", DdrType::kDdr3,
     Channel(Dimm(2, 8, 2), Dimm(1, 8, 2), {false, true, true, 2}), kEmpty},
    {"Lpddr3X32_1GbPerChannel_RankInterleave", DdrType::kLpddr3, Channel(Dimm(1, 32, 1), {}, kRiEi),
     Channel(Dimm(1, 32, 1), {}, kRiEi), true, 0x1040, 0},
    // A DIMM size that is not a power of two keeps every row bit.
    {"Ddr4X8_3GbDimm", DdrType::kDdr4, Channel(Dimm(3), {}, kRi), kEmpty},
};

// Under the sanitizers, which look for memory and undefined-behaviour faults rather than wrong
// bits, the sweep takes every 61st line.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kSweepStride = 61;
#else
constexpr uint64_t kSweepStride = 1;
#endif

class EveryLine : public ::testing::TestWithParam<Population> {};

TEST_P(EveryLine, ComesBack) {
  const Population& p = GetParam();
  const AddressDecodeRegisters r = sim::DecodeRegistersOf(ConfigOf(p));
  const sim::SweepResult result = sim::SweepRoundTrip(r, kSweepStride);
  const uint64_t lines = (r.Tom & kHostBridgeMemoryMapAddressMask) >> 6;
  EXPECT_EQ(result.checked, (lines + kSweepStride - 1) / kSweepStride);
  EXPECT_EQ(result.problems, 0u) << "first: "
                                 << (result.first_problems.empty()
                                         ? std::string("-")
                                         : Describe(result.first_problems.front()));
}

INSTANTIATE_TEST_SUITE_P(SmallPopulations, EveryLine, ::testing::ValuesIn(kSmallPopulations),
                         [](const ::testing::TestParamInfo<Population>& info) {
                           return info.param.name;
                         });

// The batch path (masks once per setting, bit gathering) and the driver's cores agree: on every
// line's address and on the coordinates it decodes to, and, on every 61st line, on coordinates
// one coordinate off (beyond the bank, bank-group, rank, row and column bits, the other DIMM
// and channel).
struct Disagreements {
  uint64_t checked = 0;
  uint64_t count = 0;
  std::string first;
};

void CompareReverse(const AddressDecodeRegisters& r, const sim::BatchDecoder& decoder,
                    const sim::DramCoordinates& c, Disagreements* d) {
  uint64_t core = 0, batch = 0;
  const bool core_ok = sim::DramToSystem(r, c, &core);
  const bool batch_ok = decoder.DramToSystem(c, &batch);
  if (core_ok != batch_ok || (core_ok && core != batch)) {
    if (d->count++ == 0) {
      char text[160];
      std::snprintf(text, sizeof(text), "%u,%u,%u,%u,%u,%u,%u: cores %s 0x%llx, batch %s 0x%llx",
                    c.channel, c.dimm, c.rank, c.bank_group, c.bank, c.row, c.column,
                    core_ok ? "ok" : "fail", static_cast<unsigned long long>(core),
                    batch_ok ? "ok" : "fail", static_cast<unsigned long long>(batch));
      d->first = text;
    }
  }
}

Disagreements CompareWithTheCores(const AddressDecodeRegisters& r, const sim::BatchDecoder& decoder,
                                  uint64_t stride) {
  Disagreements d;
  const uint64_t lines = (r.Tom & kHostBridgeMemoryMapAddressMask) >> 6;
  for (uint64_t line = 0; line < lines; line += stride) {
    const uint64_t address = sim::SystemAddressOfLine(r, line) | (line & 7) << 3;
    sim::DramCoordinates core, batch;
    const bool core_ok = sim::SystemToDram(r, address, &core);
    const bool batch_ok = decoder.SystemToDram(address, &batch);
    ++d.checked;
    if (core_ok != batch_ok || (core_ok && !sim::SameCoordinates(core, batch))) {
      if (d.count++ == 0) {
        d.first = "0x" + std::to_string(address) + ": " + Describe({address, core_ok, core}) +
                  " vs " + Describe({address, batch_ok, batch});
      }
      continue;
    }
    if (!core_ok) {
      continue;
    }
    CompareReverse(r, decoder, core, &d);
    if (line % 61 != 0) {
      continue;
    }
    for (int variant = 0; variant < 8; ++variant) {
      sim::DramCoordinates off = core;
      switch (variant) {
        case 0:
          off.bank ^= 4;
          break;
        case 1:
          off.bank_group ^= 2;
          break;
        case 2:
          off.bank_group |= 4;
          break;
        case 3:
          off.rank ^= 1;
          break;
        case 4:
          off.row += 1u << 16;
          break;
        case 5:
          off.column ^= 0x400;
          break;
        case 6:
          off.dimm ^= 1;
          break;
        default:
          off.channel ^= 1;
          break;
      }
      CompareReverse(r, decoder, off, &d);
    }
  }
  return d;
}

class BatchPath : public ::testing::TestWithParam<Population> {};

TEST_P(BatchPath, AgreesWithTheCores) {
  const AddressDecodeRegisters r = sim::DecodeRegistersOf(ConfigOf(GetParam()));
  // Every line with the path the decoder picks here, every 7th with the other one (PEXT/PDEP or
  // the portable runs).
  const sim::BatchDecoder best(r);
  const sim::BatchDecoder other(r, best.uses_bmi2() ? sim::BatchDecoder::BitInstructions::kPortable
                                                    : sim::BatchDecoder::BitInstructions::kBmi2);
  for (const sim::BatchDecoder* decoder : {&best, &other}) {
    const Disagreements d =
        CompareWithTheCores(r, *decoder, decoder == &best ? kSweepStride : 7 * kSweepStride);
    EXPECT_GT(d.checked, 0u);
    EXPECT_EQ(d.count, 0u) << (decoder->uses_bmi2() ? "bmi2" : "portable")
                           << ", first: " << d.first;
  }
}

INSTANTIATE_TEST_SUITE_P(SmallPopulations, BatchPath, ::testing::ValuesIn(kSmallPopulations),
                         [](const ::testing::TestParamInfo<Population>& info) {
                           return info.param.name;
                         });

// Populations whose lines do not all come back through the cores: the batch path gives the
// same answers there too.
const Population kOddPopulations[] = {
    {"Ddr3X8_1GbAndDualRankHighDensity1Gb", DdrType::kDdr3,
     Channel(Dimm(1), Dimm(1, 8, 2, true), kRi), kEmpty},
    {"Ddr4X32_DualRank2GbBesideX16_1Gb", DdrType::kDdr4,
     Channel(Dimm(2, 32, 2), Dimm(1, 16), kRiEi), kEmpty},
};

INSTANTIATE_TEST_SUITE_P(OddPopulations, BatchPath, ::testing::ValuesIn(kOddPopulations),
                         [](const ::testing::TestParamInfo<Population>& info) {
                           return info.param.name;
                         });

TEST(BatchPath, DecodesTheReferenceSettingsItself) {
  // The settings the benchmark measures take the gathering path, not the cores.
  for (const AddressDecodeRegisters& r :
       {at_test::SettingA(), at_test::SettingB(), at_test::SettingC(), at_test::SettingD()}) {
    EXPECT_TRUE(sim::BatchDecoder(r).has_fast_parts());
  }
}

TEST(RoundTrip, RandomSampleOfLargePopulations) {
  const Options ri_ei = kRiEi;
  const std::vector<Population> cases = {
      {"DDR4 x8 8 GB per channel, enhanced, hashing", DdrType::kDdr4, Channel(Dimm(8), {}, ri_ei),
       Channel(Dimm(8), {}, ri_ei), true, 0x1040, 0},
      {"DDR4 x8 two 8 GB DIMMs per channel, hashing lsb 1", DdrType::kDdr4,
       Channel(Dimm(8), Dimm(8), ri_ei), Channel(Dimm(8), Dimm(8), ri_ei), true, 0x2A5C0, 1},
      {"DDR4 x16 dual-rank 16 GB + 8 GB per channel", DdrType::kDdr4,
       Channel(Dimm(16, 16, 2), Dimm(8, 16, 2), ri_ei),
       Channel(Dimm(16, 16, 2), Dimm(8, 16, 2), ri_ei), true, 0x1040, 3},
      {"DDR4 x8 dual-rank 32 GB + 16 GB, channel 1 smaller", DdrType::kDdr4,
       Channel(Dimm(32, 8, 2), Dimm(16, 8, 2), ri_ei), Channel(Dimm(16, 8, 2), {}, ri_ei)},
      {"DDR4 x8 dual-rank 16 GB + 8 GB, high-order bit 6", DdrType::kDdr4,
       Channel(Dimm(16, 8, 2), Dimm(8, 8, 2), {true, true, true, 6}), kEmpty},
      {"DDR3 high-density x8 dual-rank 16 GB, high-order bit 5", DdrType::kDdr3,
       Channel(Dimm(16, 8, 2, true), {}, {true, true, true, 5}), kEmpty},
      {"DDR3 high-density x8 single-rank 8 GB per channel, stacked", DdrType::kDdr3,
       Channel(Dimm(8, 8, 1, true), {}, ri_ei), Channel(Dimm(8, 8, 1, true), {}, ri_ei), false, 0,
       0, true},
      {"LPDDR3 x16 dual-rank 4 GB, high-order bit 4", DdrType::kLpddr3,
       Channel(Dimm(4, 16, 2), {}, {true, true, true, 4}), kEmpty},
      {"DDR3 x8 dual-rank 8 GB per channel, high-order bit 7, hashing", DdrType::kDdr3,
       Channel(Dimm(8, 8, 2), {}, {true, true, true, 7}),
       Channel(Dimm(8, 8, 2), {}, {true, true, true, 7}), true, 0x1040, 0},
  };
  std::mt19937_64 random(20261222);
  for (const Population& p : cases) {
    const AddressDecodeRegisters r = sim::DecodeRegistersOf(ConfigOf(p));
    const uint64_t lines = (r.Tom & kHostBridgeMemoryMapAddressMask) >> 6;
    int problems = 0;
    for (int i = 0; i < 200000; ++i) {
      const uint64_t line = random() % lines;
      const uint64_t address = sim::SystemAddressOfLine(r, line) | (random() & 0x38);
      sim::DramCoordinates c;
      uint64_t back = 0;
      const bool ok =
          sim::SystemToDram(r, address, &c) && sim::DramToSystem(r, c, &back) && back == address;
      if (!ok && problems++ < 3) {
        ADD_FAILURE() << p.name << ": 0x" << std::hex << address << " -> 0x" << back;
      }
    }
    EXPECT_EQ(problems, 0) << p.name;
  }
}

}  // namespace

// A remap window programmed over low memory (its base register left at 0) claims system
// addresses 0 and up for the memory above TOLUD. The memory those addresses would otherwise
// reach has no system address: the reverse direction must not hand out one that decodes to
// other memory.
TEST(RoundTrip, MemoryHiddenByAnOverlappingRemapWindowHasNoSystemAddress) {
  AddressDecodeRegisters r = {};
  r.Tolud = 0x80000000;
  r.RemapBase = 0;
  r.RemapLimit = 0x47FF00000;
  r.Tom = 0x400000000;
  r.InterChannelDecode = 0x8000;  // DDR4, channel S 8 GB
  r.IntraChannelDecode[0] = r.IntraChannelDecode[1] = 0x110;
  r.DimmDecode[0] = r.DimmDecode[1] = 0x8;  // one 8 GB single-rank x8 DIMM per channel

  sim::DramCoordinates at_zero;
  ASSERT_TRUE(sim::SystemToDram(r, 0, &at_zero));
  uint64_t back = 0;
  ASSERT_TRUE(sim::DramToSystem(r, at_zero, &back));
  EXPECT_EQ(back, 0u);

  sim::DramCoordinates hidden;  // memory address 0: behind the window
  uint64_t address = 0;
  EXPECT_FALSE(sim::DramToSystem(r, hidden, &address));
}

// Stacked channels with a boundary below the lower channel's size: the lower channel's lines
// above the boundary are not reached by any address (the addresses there belong to the upper
// channel), so their coordinates have no system address.
TEST(RoundTrip, LinesBeyondTheStackedBoundaryHaveNoSystemAddress) {
  AddressDecodeRegisters r = {};
  r.Tolud = 0x80000000;
  r.Tom = 0x100000000;
  r.InterChannelDecode = 0x100 | (1u << 12);  // DDR4, stacked, boundary 1 GB, channel S 1 GB
  r.DimmDecode[0] = 0x2;                      // lower channel: one 2 GB single-rank x8 DIMM
  r.DimmDecode[1] = 0x1;                      // upper channel: one 1 GB DIMM

  sim::DramCoordinates low;
  low.row = 100;
  uint64_t address = 0;
  ASSERT_TRUE(sim::DramToSystem(r, low, &address));
  sim::DramCoordinates back;
  ASSERT_TRUE(sim::SystemToDram(r, address, &back));
  EXPECT_EQ(back.channel, 0);
  EXPECT_EQ(back.row, 100u);

  sim::DramCoordinates beyond = low;
  beyond.row = 16000;  // in the DIMM's second gigabyte
  EXPECT_FALSE(sim::DramToSystem(r, beyond, &address));
}

// A DIMM L size of 0 says the channel has no DIMM, whatever the DIMM S field holds. Decoding the
// stale DIMM S field used a map configuration meant for no population (a DDR3 row for DDR4
// memory), whose column bits overlap the bank-group bits of the high-order layout: addresses and
// coordinates named other locations than they came from. The fuzzer's setting is the first case.
TEST(RoundTrip, AChannelWithoutDimmLHoldsNoMemory) {
  AddressDecodeRegisters fuzzed = {};
  fuzzed.Tolud = 0x800000;
  fuzzed.RemapBase = 0x2800000000;
  fuzzed.RemapLimit = 0x827FF00000;
  fuzzed.Tom = 0x402000000;
  fuzzed.ChannelHash = 0x10191040;
  fuzzed.InterChannelDecode = 0x8000;
  fuzzed.IntraChannelDecode[0] = 0x5D000110;
  fuzzed.IntraChannelDecode[1] = 0x300110;
  fuzzed.DimmDecode[0] = 0x2C080000;  // no DIMM L; DIMM S 8 GB dual-rank high-density x8
  fuzzed.DimmDecode[1] = 0;

  struct Case {
    const char* name;
    AddressDecodeRegisters registers;
  };
  std::vector<Case> cases = {{"fuzzed", fuzzed}};
  // Every memory type and interleave choice, channel 1 holding one DIMM.
  const uint32_t types[] = {0, 1, 2};  // DDR4, DDR3, LPDDR3
  const uint32_t intras[] = {0x0, 0x10, 0x110, 0x5D000110, 0x01000000};
  for (uint32_t type : types) {
    for (uint32_t intra : intras) {
      AddressDecodeRegisters r = fuzzed;
      r.ChannelHash = 0;
      r.InterChannelDecode = 0x8000 | type;  // channel S 8 GB, channel L = 0
      r.IntraChannelDecode[0] = r.IntraChannelDecode[1] = intra;
      r.DimmDecode[1] = type == 2 ? 0x201 : 0x4;  // 4 GB; LPDDR3: 1 GB x32
      cases.push_back({"type and intra", r});
    }
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.name << " type " << (c.registers.InterChannelDecode & 3) << " intra 0x"
                 << std::hex << c.registers.IntraChannelDecode[0]);
    const sim::BatchDecoder batch(c.registers);
    unsigned channel1 = 0;
    for (uint64_t address = 0; address < 0x20000; address += 0x40) {
      sim::DramCoordinates at;
      const bool placed = sim::SystemToDram(c.registers, address, &at);
      EXPECT_FALSE(placed && at.channel == 0) << "0x" << std::hex << address;
      channel1 += placed ? 1 : 0;
      sim::DramCoordinates batch_at;
      EXPECT_EQ(batch.SystemToDram(address, &batch_at), placed) << "0x" << std::hex << address;
    }
    if (c.registers.DimmDecode[1] != 0) {
      EXPECT_GT(channel1, 0u) << "channel 1 keeps its memory";
    }
    for (uint16_t slot = 0; slot < 2; ++slot) {
      for (uint16_t column : {0, 8, 240}) {
        sim::DramCoordinates in;
        in.channel = 0;
        in.dimm = slot;
        in.bank_group = 1;
        in.column = column;
        UINT64 address = 0x5A5A;
        EXPECT_FALSE(TranslateDramToSystem(&kDecodeServices, in.channel, in.dimm, in.rank,
                                           in.bank_group, in.bank, in.row, in.column, c.registers,
                                           &address))
            << "slot " << slot;
        EXPECT_EQ(address, 0x5A5Au) << "a refused input leaves the output alone";
        uint64_t batch_address = 0;
        EXPECT_FALSE(batch.DramToSystem(in, &batch_address)) << "slot " << slot;
      }
    }
  }
}
