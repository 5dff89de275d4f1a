// Nanoseconds per translation in each direction on the four reference settings, and the
// round-trip sweep's lines per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "driver/address_translation/address_translation.h"
#include "host/board/memory_board.h"
#include "host/memory/batch_decoder.h"
#include "host/memory/memory_sweep.h"
#include "tests/support/translation_settings.h"

namespace {

// The four reference settings A to D, as the tests use them.
AddressDecodeRegisters Setting(int index) {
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
  for (uint64_t address : Addresses(r)) {
    sim::DramCoordinates c;
    sim::SystemToDram(r, address, &c);
    coordinates.push_back(c);
  }
  return coordinates;
}

void BM_SystemToDram(benchmark::State& state) {
  const AddressDecodeRegisters r = Setting(static_cast<int>(state.range(0)));
  const std::vector<uint64_t> addresses = Addresses(r);
  size_t i = 0;
  for (auto _ : state) {
    UINT16 channel, dimm, rank, bank_group, bank, column;
    UINT32 row;
    const bool ok = TranslateSystemToDram(&kDecodeServices, addresses[i++ & 4095], r, &channel,
                                          &dimm, &rank, &bank_group, &bank, &row, &column);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(row);
    benchmark::DoNotOptimize(column);
  }
  state.SetItemsProcessed(state.iterations());
}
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

// The batch path: masks derived once per setting, bits gathered and scattered (PEXT/PDEP with
// BMI2, else the portable loops: argument 1 of the pair).
sim::BatchDecoder::BitInstructions Instructions(int64_t portable) {
  return portable != 0 ? sim::BatchDecoder::BitInstructions::kPortable
                       : sim::BatchDecoder::BitInstructions::kBest;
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
  state.SetLabel(decoder.uses_bmi2() ? "bmi2" : "portable");
}
BENCHMARK(BM_BatchSystemToDram)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"setting_ABCD", "portable"});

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
  state.SetLabel(decoder.uses_bmi2() ? "bmi2" : "portable");
}
BENCHMARK(BM_BatchDramToSystem)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"setting_ABCD", "portable"});

// Round-trip sweep over setting A with a stride: lines checked per second.
void BM_Sweep(benchmark::State& state) {
  const AddressDecodeRegisters r = Setting(0);
  uint64_t checked = 0;
  for (auto _ : state) {
    const sim::SweepResult result = sim::SweepRoundTrip(r, 4097);
    checked += result.checked;
    benchmark::DoNotOptimize(result.problems);
  }
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(checked), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Sweep)->Unit(benchmark::kMillisecond);

}  // namespace
