// The round-trip sweep gives one report whatever the number of threads it runs on.
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/board/memory_board.h"
#include "host/memory/memory_sweep.h"
#include "tests/support/translation_settings.h"

namespace {

// DDR3 with rank interleaving: a single-rank 1 GB DIMM L and a dual-rank high-density x8 1 GB
// DIMM S. Configuration 16 has no rank bit, so lines of DIMM S's second rank do not come back:
// a population with problems spread over the whole range.
AddressDecodeRegisters PopulationWithProblems() {
  at_test::Controls ri;
  ri.rank_interleave = true;
  AddressDecodeRegisters r = at_test::Population(
      kDdrTypeDdr3, at_test::DimmDecodeOf({1, 0}, {1, 0, true, true}), 0, ri, {});
  r.Tolud = 0;
  r.RemapBase = 0x7FFFF00000ULL;
  r.RemapLimit = 0;
  return r;
}

// Under the sanitizers every 61st line, as the other sweeps there.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kStride = 61;
#else
constexpr uint64_t kStride = 5;
#endif

TEST(Sweep, SameReportOnAnyNumberOfThreads) {
  const AddressDecodeRegisters r = PopulationWithProblems();
  constexpr size_t kKeep = 40;
  const sim::SweepResult one = sim::SweepRoundTrip(r, kStride, kKeep, nullptr, 1);
  ASSERT_GT(one.problems, kKeep) << "the population must show problems";
  EXPECT_EQ(one.checked, ((r.Tom >> 6) + kStride - 1) / kStride);
  for (unsigned jobs : {2u, 3u, 8u}) {
    const sim::SweepResult many = sim::SweepRoundTrip(r, kStride, kKeep, nullptr, jobs);
    EXPECT_EQ(many.checked, one.checked) << jobs << " jobs";
    EXPECT_EQ(many.problems, one.problems) << jobs << " jobs";
    ASSERT_EQ(many.first_problems.size(), kKeep) << jobs << " jobs";
    for (size_t i = 0; i < kKeep; ++i) {
      EXPECT_EQ(many.first_problems[i].address, one.first_problems[i].address)
          << jobs << " jobs, problem " << i;
      EXPECT_EQ(many.first_problems[i].back, one.first_problems[i].back)
          << jobs << " jobs, problem " << i;
    }
  }
}

TEST(Sweep, ProgressRisesToTheTotalOnTheCallingThread) {
  at_test::Controls ri;
  ri.rank_interleave = true;
  const uint32_t dimm = at_test::DimmDecodeOf({1, 0});
  const AddressDecodeRegisters r = at_test::Population(kDdrTypeDdr4, dimm, dimm, ri, ri);
  std::vector<uint64_t> reports;
  const std::thread::id caller = std::this_thread::get_id();
  bool other_thread = false;
  const sim::SweepResult result = sim::SweepRoundTrip(
      r, kStride, 4,
      [&](uint64_t done, uint64_t total) {
        EXPECT_EQ(total, r.Tom >> 6);
        other_thread |= std::this_thread::get_id() != caller;
        reports.push_back(done);
      },
      4);
  EXPECT_EQ(result.problems, 0u);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), r.Tom >> 6);
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_LE(reports[i - 1], reports[i]);
  }
  EXPECT_FALSE(other_thread);
}

}  // namespace
