// Nanoseconds per translation in each direction on the four reference settings, and the
// round-trip sweep's lines per second, each beside the bound kernel (bound_kernel.h: the least
// work the same answers take) in the same run; bench/bound_ratio.py prints project / bound.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bound_kernel.h"

#include "driver/address_translation/address_translation.h"
#include "host/board/memory_board.h"
#include "host/memory/batch_decoder.h"
#include "host/memory/memory_sweep.h"
#include "tests/support/translation_settings.h"

namespace {

// The four reference settings A to D, as the tests use them.
AddressDecodeRegisters Setting(int index) {
  // Index 0 has no case of its own and reaches setting A through the default, as would a value
  // outside 0 to 3.
  switch (index) {
    case 1:
      return at_test::SettingB();
    case 2:
      return at_test::SettingC();
    case 3:
      return at_test::SettingD();
    default:
      return at_test::SettingA();
  }
}

// Addresses spread over the populated memory (skipping the MMIO hole).
std::vector<uint64_t> Addresses(const AddressDecodeRegisters& r) {
  std::vector<uint64_t> addresses;
  const uint64_t lines = (r.Tom & kHostBridgeMemoryMapAddressMask) >> 6;
  uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 4096; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    addresses.push_back(sim::SystemAddressOfLine(r, x % lines) | (x & 0x38));
  }
  return addresses;
}

// The coordinates of Addresses(r), as inputs for the DRAM -> system direction.
std::vector<sim::DramCoordinates> CoordinatesOf(const AddressDecodeRegisters& r) {
  std::vector<sim::DramCoordinates> coordinates;
  // Order is kept, so entry i here belongs to address i and both directions are timed over the
  // same translations.
  for (uint64_t address : Addresses(r)) {
    sim::DramCoordinates c;
    sim::SystemToDram(r, address, &c);
    coordinates.push_back(c);
  }
  return coordinates;
}

void BM_SystemToDram(benchmark::State& state) {
  const AddressDecodeRegisters r = Setting(static_cast<int>(state.range(0)));
  // Inputs are built before the state loop, where the timer is not yet running.
  const std::vector<uint64_t> addresses = Addresses(r);
  size_t i = 0;
  for (auto _ : state) {
    UINT16 channel, dimm, rank, bank_group, bank, column;
    UINT32 row;
    // The index wraps without a branch: 4095 is followed by 4096 & 4095 = 0.
    const bool ok = TranslateSystemToDram(&kDecodeServices, addresses[i++ & 4095], r, &channel,
                                          &dimm, &rank, &bank_group, &bank, &row, &column);
    // Without these sinks the compiler could discard the unused results, and with them the work
    // being timed.
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(row);
    benchmark::DoNotOptimize(column);
  }
  // One iteration is one translation, so the items rate reads as translations per second.
  state.SetItemsProcessed(state.iterations());
}
// DenseRange includes both ends: four runs, 0 to 3 for A to D.
BENCHMARK(BM_SystemToDram)->DenseRange(0, 3)->ArgName("setting_ABCD");

void BM_DramToSystem(benchmark::State& state) {
  const AddressDecodeRegisters r = Setting(static_cast<int>(state.range(0)));
  const std::vector<sim::DramCoordinates> inputs = CoordinatesOf(r);
  size_t i = 0;
  for (auto _ : state) {
    const sim::DramCoordinates& c = inputs[i++ & 4095];
    UINT64 address = 0;
    const bool ok = TranslateDramToSystem(&kDecodeServices, c.channel, c.dimm, c.rank, c.bank_group,
                                          c.bank, c.row, c.column, r, &address);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(address);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DramToSystem)->DenseRange(0, 3)->ArgName("setting_ABCD");

// The batch path: masks derived once per setting, bits gathered and scattered (argument "bits":
// 0 the decoder's own choice, 1 the portable runs, 2 PEXT/PDEP), or read from the byte tables
// built from the masks (3, as the sweep decodes).
sim::BatchDecoder::BitInstructions Instructions(int64_t bits) {
  switch (bits) {
    case 1:
      return sim::BatchDecoder::BitInstructions::kPortable;
    case 2:
      return sim::BatchDecoder::BitInstructions::kBmi2;
    case 3:
      return sim::BatchDecoder::BitInstructions::kTables;
    default:
      return sim::BatchDecoder::BitInstructions::kBest;
  }
}

const char* PathName(const sim::BatchDecoder& decoder) {
  return decoder.uses_tables() ? "tables" : decoder.uses_bmi2() ? "bmi2" : "portable";
}

void BM_BatchSystemToDram(benchmark::State& state) {
  const AddressDecodeRegisters r = Setting(static_cast<int>(state.range(0)));
  const sim::BatchDecoder decoder(r, Instructions(state.range(1)));
  const std::vector<uint64_t> addresses = Addresses(r);
  size_t i = 0;
  for (auto _ : state) {
    sim::DramCoordinates c;
    const bool ok = decoder.SystemToDram(addresses[i++ & 4095], &c);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(PathName(decoder));
}
BENCHMARK(BM_BatchSystemToDram)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3}})
    ->ArgNames({"setting_ABCD", "bits"});

void BM_BatchDramToSystem(benchmark::State& state) {
  const AddressDecodeRegisters r = Setting(static_cast<int>(state.range(0)));
  const sim::BatchDecoder decoder(r, Instructions(state.range(1)));
  const std::vector<sim::DramCoordinates> inputs = CoordinatesOf(r);
  size_t i = 0;
  for (auto _ : state) {
    uint64_t address = 0;
    const bool ok = decoder.DramToSystem(inputs[i++ & 4095], &address);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(address);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(PathName(decoder));
}
BENCHMARK(BM_BatchDramToSystem)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3}})
    ->ArgNames({"setting_ABCD", "bits"});

// ---- The bound kernel, checked against the decoder before it is timed ----

// The address the sweep visits line `line` at.
uint64_t SweepAddressOfLine(const AddressDecodeRegisters& r, uint64_t line) {
  return sim::SystemAddressOfLine(r, line) | (line & 7) << 3;
}

// Aborts unless the bound gives the decoder's answers on the benchmark's addresses and on a
// strided sweep of the setting: a bound that computes something else bounds nothing.
const sim::BatchDecoder& CheckedDecoder(int index) {
  static const sim::BatchDecoder* decoders[4] = {};
  if (decoders[index] != nullptr) {
    return *decoders[index];
  }
  const AddressDecodeRegisters r = Setting(index);
  const auto* decoder = new sim::BatchDecoder(r, sim::BatchDecoder::BitInstructions::kBmi2);
  const sim::BatchDecoder::Setting& s = decoder->setting();
  if (!decoder->uses_bmi2() || !bound::Covers(s)) {
    std::fprintf(stderr, "bound kernel: setting %d is not covered (or no BMI2)\n", index);
    std::abort();
  }
  std::vector<uint64_t> addresses = Addresses(r);
  const uint64_t lines = (r.Tom & kHostBridgeMemoryMapAddressMask) >> 6;
  for (uint64_t line = 0; line < lines; line += 997) {
    addresses.push_back(bound::LineAddress(s, line));
  }
  for (uint64_t address : addresses) {
    sim::DramCoordinates expected, got;
    const bool expected_ok = decoder->SystemToDram(address, &expected);
    const bool got_ok = bound::Forward<bound::Pext>(s, address, &got);
    sim::DramCoordinates by_runs;
    const bool runs_ok = bound::Forward<bound::Runs>(s, address, &by_runs);
    uint64_t expected_back = 0, got_back = 0;
    const bool back_ok = expected_ok && decoder->DramToSystem(expected, &expected_back);
    const bool got_back_ok = got_ok && bound::ReverseChecked<bound::Pext>(s, got, &got_back);
    uint64_t runs_back = 0;
    const bool runs_back_ok = runs_ok && bound::ReverseChecked<bound::Runs>(s, got, &runs_back);
    if (expected_ok != got_ok || (got_ok && !sim::SameCoordinates(expected, got)) ||
        runs_ok != got_ok || (runs_ok && !sim::SameCoordinates(by_runs, got)) ||
        runs_back_ok != got_back_ok || runs_back != got_back || back_ok != got_back_ok ||
        (back_ok && expected_back != got_back) ||
        bound::LineAddress(s, address >> 6) != SweepAddressOfLine(r, address >> 6)) {
      std::fprintf(stderr, "bound kernel: setting %d disagrees with the decoder at 0x%llx\n", index,
                   static_cast<unsigned long long>(address));
      std::abort();
    }
  }
  decoders[index] = decoder;
  return *decoder;
}

template <class Bits>
void BM_BoundSystemToDram(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  const sim::BatchDecoder::Setting& s = CheckedDecoder(index).setting();
  const std::vector<uint64_t> addresses = Addresses(Setting(index));
  size_t i = 0;
  for (auto _ : state) {
    sim::DramCoordinates c;
    const bool ok = bound::Forward<Bits>(s, addresses[i++ & 4095], &c);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_BoundSystemToDram, bound::Pext)->DenseRange(0, 3)->ArgName("setting_ABCD");
BENCHMARK_TEMPLATE(BM_BoundSystemToDram, bound::Runs)->DenseRange(0, 3)->ArgName("setting_ABCD");

template <class Bits>
void BM_BoundDramToSystem(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  const sim::BatchDecoder::Setting& s = CheckedDecoder(index).setting();
  const std::vector<sim::DramCoordinates> inputs = CoordinatesOf(Setting(index));
  size_t i = 0;
  for (auto _ : state) {
    uint64_t address = 0;
    const bool ok = bound::ReverseChecked<Bits>(s, inputs[i++ & 4095], &address);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(address);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_BoundDramToSystem, bound::Pext)->DenseRange(0, 3)->ArgName("setting_ABCD");
BENCHMARK_TEMPLATE(BM_BoundDramToSystem, bound::Runs)->DenseRange(0, 3)->ArgName("setting_ABCD");

// Round trips (system -> DRAM -> system, no decode back) of the benchmark's addresses.
template <class Bits>
void BM_BoundRoundTrip(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  const sim::BatchDecoder::Setting& s = CheckedDecoder(index).setting();
  const std::vector<uint64_t> addresses = Addresses(Setting(index));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bound::RoundTrip<Bits>(s, addresses[i++ & 4095]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_BoundRoundTrip, bound::Pext)->DenseRange(0, 3)->ArgName("setting_ABCD");
BENCHMARK_TEMPLATE(BM_BoundRoundTrip, bound::Runs)->DenseRange(0, 3)->ArgName("setting_ABCD");

void BM_BatchRoundTrip(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  const sim::BatchDecoder decoder(Setting(index), Instructions(state.range(1)));
  const std::vector<uint64_t> addresses = Addresses(Setting(index));
  size_t i = 0;
  for (auto _ : state) {
    const uint64_t address = addresses[i++ & 4095];
    sim::DramCoordinates c;
    uint64_t back = 0;
    const bool ok = decoder.SystemToDram(address, &c) && decoder.DramToSystemUnchecked(c, &back) &&
                    back == address;
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(PathName(decoder));
}
BENCHMARK(BM_BatchRoundTrip)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3}})
    ->ArgNames({"setting_ABCD", "bits"});

constexpr uint64_t kSweepStride = 4097;

// The bound of the sweep below: the same lines (every stride-th; stride 1 is the whole 16 GB),
// one thread.
template <class Bits>
void BM_BoundSweep(benchmark::State& state) {
  const sim::BatchDecoder::Setting& s = CheckedDecoder(0).setting();
  const uint64_t lines = s.tom >> 6;
  uint64_t checked = 0;
  for (auto _ : state) {
    uint64_t problems = 0;
    for (uint64_t line = 0; line < lines; line += static_cast<uint64_t>(state.range(0))) {
      problems += bound::RoundTrip<Bits>(s, bound::LineAddress(s, line)) ? 0 : 1;
      ++checked;
    }
    benchmark::DoNotOptimize(problems);
  }
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(checked), benchmark::Counter::kIsRate);
}
// (Not stride 1 with PEXT/PDEP: where they run in microcode that takes a minute.)
BENCHMARK_TEMPLATE(BM_BoundSweep, bound::Pext)
    ->Arg(kSweepStride)
    ->ArgName("stride")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BoundSweep, bound::Runs)
    ->Arg(kSweepStride)
    ->Arg(1)
    ->ArgName("stride")
    ->Unit(benchmark::kMillisecond);

// Round-trip sweep over setting A with a stride, one thread: lines checked per second.
void BM_Sweep(benchmark::State& state) {
  const AddressDecodeRegisters r = Setting(0);
  uint64_t checked = 0;
  for (auto _ : state) {
    const sim::SweepResult result = sim::SweepRoundTrip(r, static_cast<uint64_t>(state.range(0)));
    checked += result.checked;
    benchmark::DoNotOptimize(result.problems);
  }
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(checked), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Sweep)->Arg(kSweepStride)->Arg(1)->ArgName("stride")->Unit(benchmark::kMillisecond);

}  // namespace
