// The round-trip sweep of a memory configuration over many lines, spread over threads.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "host/memory/dram_translation.h"

namespace sim {

// Round trip of memory lines: every stride-th line below Tom is reached at its system address
// (through the remap window where it lies behind the MMIO hole), translated to DRAM
// coordinates and back. The 8-byte word inside the line varies with the line number.
struct SweepProblem {
  uint64_t address = 0;
  bool forward_ok = false;  // false: the address did not translate at all
  DramCoordinates coordinates;
  bool back_ok = false;
  uint64_t back = 0;
};

struct SweepResult {
  uint64_t checked = 0;
  uint64_t problems = 0;
  std::vector<SweepProblem> first_problems;  // up to `keep` of them
};

using SweepProgress = std::function<void(uint64_t done_lines, uint64_t total_lines)>;

// The sweep over `jobs` threads (1: on the calling thread). The result does not depend on the
// number of jobs: the same count, and the first `keep` problems in address order. `progress`
// is called on the calling thread.
SweepResult SweepRoundTrip(const AddressDecodeRegisters& registers, uint64_t stride_lines,
                           size_t keep = 16, const SweepProgress& progress = nullptr,
                           unsigned jobs = 1);

// The processors this process may run on (its affinity set, so `taskset` counts), at least 1.
unsigned AvailableCores();

}  // namespace sim
