// The whole boot of the largest sample PEG hierarchy (boards/pcie-two-switches.toml: two cascaded
// switches below 0/1/0, endpoints on 0/1/1 and 0/1/2): the host's wall time per boot, and as
// counters the modelled hardware time of the boot and of its PCI-enumeration-complete work, with
// the configuration accesses they make.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/board/board_loader.h"
#include "host/boot/platform.h"
#include "host/machine/access_cost.h"

namespace {

sim::Board LargestBoard() {
  sim::Board board;
  sim::BoardError error;
  if (!sim::LoadBoardFile(SADXE_SOURCE_DIR "/boards/pcie-two-switches.toml", &board, &error)) {
    std::fprintf(stderr, "%s\n", error.ToString().c_str());
    std::abort();
  }
  return board;
}

void BM_BootLargestPegHierarchy(benchmark::State& state) {
  const sim::Board board = LargestBoard();
  sim::ModelledTime boot, enumeration;
  for (auto _ : state) {
    sim::Platform platform(board);
    platform.RunEntryPoint();
    sim::ModelledTime entry = sim::ModelAccessTime(platform.machine());
    platform.InstallPciEnumerationComplete();
    platform.SignalEndOfDxe();
    platform.SignalReadyToBoot();
    boot = sim::ModelAccessTime(platform.machine());
    enumeration.nanoseconds = boot.nanoseconds - entry.nanoseconds;
    benchmark::DoNotOptimize(boot);
  }
  state.counters["modelled_boot_us"] = static_cast<double>(boot.nanoseconds) / 1000.0;
  state.counters["modelled_link_config_us"] = static_cast<double>(enumeration.nanoseconds) / 1000.0;
  state.counters["config_accesses"] = static_cast<double>(boot.counts[0]);
}
BENCHMARK(BM_BootLargestPegHierarchy)->Unit(benchmark::kMicrosecond);

}  // namespace
