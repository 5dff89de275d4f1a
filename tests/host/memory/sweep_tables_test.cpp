// The sweep decodes from byte tables, block by block: each line's coordinates and the address
// they lead back to are the cores' answers, and a register setting that breaks the round trip
// on some lines is reported line for line as the gathering path reports it.
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/memory/batch_decoder.h"
#include "host/memory/memory_sweep.h"
#include "tests/support/translation_settings.h"

namespace {

using at_test::Controls;
using at_test::DimmDecodeOf;
using at_test::Population;

uint64_t LinesOf(const AddressDecodeRegisters& r) {
  return (r.Tom & kHostBridgeMemoryMapAddressMask) >> 6;
}

// Under the sanitizers, which look for memory faults rather than wrong bits, the first 2^20
// lines (a thousand blocks) of each setting, and every 61st line where a whole setting is swept.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kMostLines = 1ULL << 20;
constexpr uint64_t kSweptStride = 61;
#else
constexpr uint64_t kMostLines = ~0ULL;
constexpr uint64_t kSweptStride = 1;
#endif

struct Tally {
  const AddressDecodeRegisters* registers = nullptr;
  uint64_t lines = 0;
  uint64_t placed = 0;
  uint64_t forward_differs = 0;
  uint64_t back_differs = 0;
  std::string first;
};

// The sweep's answer for one line against the cores': the same coordinates wherever the sweep
// placed the line itself, and the address they lead to comes back exactly when the cores'
// (checked) reverse direction gives that address.
void CompareWithTheCores(const sim::BatchDecoder::SweptLine& l, void* context) {
  Tally& t = *static_cast<Tally*>(context);
  ++t.lines;
  if (!l.placed) {
    return;  // decided by the full path, as every line the sweep does not place itself
  }
  ++t.placed;
  sim::DramCoordinates core;
  const bool core_ok = sim::SystemToDram(*t.registers, l.address, &core);
  if (!core_ok || !sim::SameCoordinates(core, l.coordinates)) {
    if (t.forward_differs++ == 0) {
      t.first = "forward differs at line " + std::to_string(l.line);
    }
    return;
  }
  uint64_t core_back = 0;
  const bool core_home =
      sim::DramToSystem(*t.registers, l.coordinates, &core_back) && core_back == l.address;
  const bool sweep_home = l.back_placed && l.back == l.address;
  if (core_home != sweep_home && t.back_differs++ == 0) {
    t.first = "back differs at line " + std::to_string(l.line);
  }
}

struct Setting {
  std::string name;
  AddressDecodeRegisters registers;
  bool all_placed = true;  // the tables place every line themselves
};

// Names the setting in test listings.
void PrintTo(const Setting& setting, std::ostream* os) {
  *os << setting.name;
}

std::vector<Setting> FixedSettings() {
  Controls ri;
  ri.rank_interleave = true;
  Controls ri_ei = ri;
  ri_ei.enhanced_interleave = true;
  Controls ri_ei_map = ri_ei;
  ri_ei_map.dimm_l_map = true;
  const uint32_t one = DimmDecodeOf({1, 0});
  std::vector<Setting> settings = {
      // Channels hashed on byte-address bits 6 and 12 (the reference boards' hash).
      {"HashedOneGbPerChannel",
       Population(kDdrTypeDdr4, one, one, ri_ei, ri_ei, kChannelHashEnable | 0x1040)},
      // A wider hash whose lowest bit is line bit 3, channel L the physical channel 1.
      {"HashLsb3ChannelLMap", Population(kDdrTypeDdr4, one, one, ri_ei, ri_ei,
                                         kChannelHashEnable | 3u << kChannelHashLsbShift | 0x2A5C0,
                                         kInterChannelDecodeChannelLMap)},
      // Two DIMMs alternating in channel 0 (DIMM L in slot 1), the larger one's upper part
      // above them, one DIMM in channel 1; the memory above 2 GB behind the remap window.
      {"AlternatingDimmsAndRemap",
       Population(kDdrTypeDdr4, DimmDecodeOf({2, 0}, {1, 0, true}), one, ri_ei_map, ri)},
      // Stacked channels, DDR3 dual-rank.
      {"StackedDualRank",
       Population(kDdrTypeDdr3, DimmDecodeOf({1, 0, true}), DimmDecodeOf({1, 0, true}), ri_ei,
                  ri_ei, 0, kInterChannelDecodeStackedMode)},
  };
  return settings;
}

// Register settings drawn at random within what the decoder's tables take: DIMMs of 1 or 2 GB of
// x8 or x16 devices and either rank count, any interleave controls short of high-order rank
// interleave, any channel hash, interleaved or stacked channels.
std::vector<Setting> RandomSettings(int count) {
  std::mt19937_64 random(29);
  std::vector<Setting> settings;
  while (static_cast<int>(settings.size()) < count) {
    auto bit = [&] { return (random() & 1) != 0; };
    auto dimm = [&] {
      return at_test::Dimm{static_cast<uint32_t>(1 + random() % 2),
                           static_cast<uint32_t>(random() % 2), bit(), false};
    };
    // A dual-rank DIMM without rank interleave is the cores' to decode.
    auto controls = [&](uint32_t dimms) {
      Controls c;
      c.rank_interleave = bit() || (dimms & (1u << 10 | 1u << 26)) != 0;
      c.enhanced_interleave = bit();
      c.dimm_l_map = bit();
      return c;
    };
    const at_test::Dimm l0 = dimm();
    const uint32_t dimms0 =
        DimmDecodeOf(l0, bit() ? at_test::Dimm{1, l0.width_code} : at_test::Dimm{});
    const uint32_t dimms1 =
        bit() ? DimmDecodeOf(at_test::Dimm{1, static_cast<uint32_t>(random() % 2)}) : 0;
    const uint32_t hash = bit() ? kChannelHashEnable |
                                      (static_cast<uint32_t>(random()) & kChannelHashLsb) |
                                      (static_cast<uint32_t>(random()) & kChannelHashMask)
                                : 0;
    const uint32_t type = bit() ? kDdrTypeDdr4 : kDdrTypeDdr3;
    const AddressDecodeRegisters r =
        Population(type, dimms0, dimms1, controls(dimms0), controls(dimms1), hash,
                   bit() ? kInterChannelDecodeStackedMode : 0);
    if (at_test::GbOf(dimms0) + at_test::GbOf(dimms1) > 3 ||
        !sim::BatchDecoder(r, sim::BatchDecoder::BitInstructions::kTables).uses_tables()) {
      continue;
    }
    // Lines the tables leave to the full path (where a part is the cores') are not compared.
    settings.push_back({"Random" + std::to_string(settings.size()), r, false});
  }
  return settings;
}

class SweepTables : public ::testing::TestWithParam<Setting> {};

TEST_P(SweepTables, EveryLineAgreesWithTheCores) {
  const AddressDecodeRegisters& r = GetParam().registers;
  const sim::BatchDecoder decoder(r, sim::BatchDecoder::BitInstructions::kTables);
  ASSERT_TRUE(decoder.uses_tables());
  Tally tally;
  tally.registers = &r;
  const uint64_t lines = std::min(LinesOf(r), kMostLines);
  decoder.VisitLines(0, lines, CompareWithTheCores, &tally);
  EXPECT_EQ(tally.lines, lines);
  if (GetParam().all_placed) {
    EXPECT_EQ(tally.placed, lines);
  } else {
    EXPECT_GT(tally.placed, 0u);
  }
  EXPECT_EQ(tally.forward_differs, 0u) << tally.first;
  EXPECT_EQ(tally.back_differs, 0u) << tally.first;
}

INSTANTIATE_TEST_SUITE_P(Fixed, SweepTables, ::testing::ValuesIn(FixedSettings()),
                         [](const ::testing::TestParamInfo<Setting>& info) {
                           return info.param.name;
                         });
INSTANTIATE_TEST_SUITE_P(Random, SweepTables, ::testing::ValuesIn(RandomSettings(4)),
                         [](const ::testing::TestParamInfo<Setting>& info) {
                           return info.param.name;
                         });

// The problems of a setting as the gathering path finds them, line by line (the sweep's rule: a
// line is a problem unless its address decodes and the coordinates lead back to it).
struct Problems {
  uint64_t count = 0;
  std::vector<uint64_t> first;
};

Problems GatheringPathProblems(const AddressDecodeRegisters& r, size_t keep) {
  const sim::BatchDecoder decoder(r, sim::BatchDecoder::BitInstructions::kPortable);
  Problems problems;
  for (uint64_t line = 0; line < LinesOf(r); line += kSweptStride) {
    const uint64_t address = sim::SystemAddressOfLine(r, line) | (line & 7) << 3;
    sim::DramCoordinates c;
    uint64_t back = 0;
    if (decoder.SystemToDram(address, &c) && decoder.DramToSystemUnchecked(c, &back) &&
        back == address) {
      continue;
    }
    if (problems.count++ < keep) {
      problems.first.push_back(address);
    }
  }
  return problems;
}

// Registers corrupted so that some lines do not come back: the sweep finds each of them.
TEST(SweepTables, PlantedFaultsAreFoundAndCountedLineForLine) {
  Controls ri;
  ri.rank_interleave = true;
  // DDR3, a 1 GB DIMM L and a dual-rank 1 GB DIMM S, alternating: every line comes back.
  AddressDecodeRegisters clean =
      Population(kDdrTypeDdr3, DimmDecodeOf({1, 0}, {1, 0, true}), 0, ri, {});
  struct Fault {
    const char* name;
    AddressDecodeRegisters registers;
  };
  std::vector<Fault> faults;
  // DIMM S claimed to be of high-density devices: its map has no rank bit, so the lines of its
  // second rank decode onto the first.
  faults.push_back({"HighDensityBitOnDimmS", clean});
  faults.back().registers.DimmDecode[0] |= 1u << 27;
  // Top of memory 1 GB above the DIMMs: those lines have no DRAM.
  faults.push_back({"TomAboveTheDimms", clean});
  faults.back().registers.Tom += 1ULL << 30;

  constexpr size_t kKeep = 16;
  EXPECT_EQ(sim::SweepRoundTrip(clean, kSweptStride, kKeep, nullptr, 2).problems, 0u);
  for (const Fault& fault : faults) {
    const Problems expected = GatheringPathProblems(fault.registers, kKeep);
    ASSERT_GT(expected.count, 0u) << fault.name << ": the fault must break some lines";
    const sim::SweepResult result =
        sim::SweepRoundTrip(fault.registers, kSweptStride, kKeep, nullptr, 2);
    EXPECT_EQ(result.checked, (LinesOf(fault.registers) + kSweptStride - 1) / kSweptStride)
        << fault.name;
    EXPECT_EQ(result.problems, expected.count) << fault.name;
    ASSERT_EQ(result.first_problems.size(), expected.first.size()) << fault.name;
    for (size_t i = 0; i < expected.first.size(); ++i) {
      EXPECT_EQ(result.first_problems[i].address, expected.first[i]) << fault.name << " " << i;
      // As the cores see it too: the address does not come back.
      sim::DramCoordinates c;
      uint64_t back = 0;
      EXPECT_FALSE(sim::SystemToDram(fault.registers, expected.first[i], &c) &&
                   sim::DramToSystem(fault.registers, c, &back) && back == expected.first[i])
          << fault.name << " " << i;
    }
  }
}

}  // namespace
