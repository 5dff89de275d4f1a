// The round-trip sweep of a memory configuration, spread over threads. The lines are cut into
// chunks that the threads take in turn; each chunk keeps its own count and first problems, and
// the chunks are merged in address order, so the report is the same for any number of threads.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "host/memory/batch_decoder.h"
#include "host/memory/memory_sweep.h"

namespace sim {

namespace {

constexpr uint64_t kChunkLines = 1ULL << 20;  // lines per chunk, before the stride
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// What the lines of one chunk found; it lives on the sweeping thread's stack, so the threads
// share no written memory while they sweep.
struct ChunkCheck {
  const BatchDecoder* decoder;
  size_t keep;
  SweepResult result;
};

// A line the fast path did not bring back by itself: decided through the full path (the
// cores where the decoder has no masks), and kept when it is a problem.
void CheckSlowLine(uint64_t line, uint64_t address, void* context) {
  (void)line;
  ChunkCheck& check = *static_cast<ChunkCheck*>(context);
  SweepProblem problem;
  problem.address = address;
  problem.forward_ok = check.decoder->SystemToDram(address, &problem.coordinates);
  // The coordinates were just decoded from `address`, so the address they lead to comes back
  // exactly when it is `address`: the unchecked path answers that without decoding it again.
  if (problem.forward_ok) {
    problem.back_ok = check.decoder->DramToSystemUnchecked(problem.coordinates, &problem.back);
  }
  if (problem.forward_ok && problem.back_ok && problem.back == address) {
    return;
  }
  ++check.result.problems;
  if (check.result.first_problems.size() < check.keep) {
    if (problem.forward_ok) {  // reported as the translate command would answer
      problem.back_ok = check.decoder->DramToSystem(problem.coordinates, &problem.back);
    }
    check.result.first_problems.push_back(problem);
  }
}

// Checks the lines first, first + stride, ... below `end`.
SweepResult SweepLines(const BatchDecoder& decoder, uint64_t first, uint64_t end, uint64_t stride,
                       size_t keep) {
  ChunkCheck check{&decoder, keep, {}};
  check.result.checked = decoder.RoundTripLines(first, end, stride, CheckSlowLine, &check);
  return std::move(check.result);
}

void Merge(const SweepResult& part, size_t keep, SweepResult* total) {
  total->checked += part.checked;
  total->problems += part.problems;
  for (const SweepProblem& problem : part.first_problems) {
    if (total->first_problems.size() == keep) {
      break;
    }
    total->first_problems.push_back(problem);
  }
}

}  // namespace

unsigned AvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    return std::max(1, CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

SweepResult SweepRoundTrip(const AddressDecodeRegisters& registers, uint64_t stride_lines,
                           size_t keep, const SweepProgress& progress, unsigned jobs) {
  const uint64_t tom_lines = (registers.Tom & kHostBridgeMemoryMapAddressMask) >> kLineShift;
  const uint64_t stride = stride_lines == 0 ? 1 : stride_lines;
  // A chunk starts on a line the stride reaches, so every thread checks the same lines the
  // single sweep would.
  const uint64_t chunk_lines = kChunkLines * stride;
  const uint64_t chunk_count = (tom_lines + chunk_lines - 1) / chunk_lines;
  std::vector<SweepResult> parts(chunk_count);
  // Masks and tables derived once, shared by the threads.
  const BatchDecoder decoder(registers, BatchDecoder::BitInstructions::kTables);
  std::atomic<uint64_t> next_chunk{0};
  std::atomic<uint64_t> done_lines{0};

  auto worker = [&]() {
    for (uint64_t chunk = next_chunk++; chunk < chunk_count; chunk = next_chunk++) {
      const uint64_t first = chunk * chunk_lines;
      const uint64_t end = std::min(tom_lines, first + chunk_lines);
      parts[chunk] = SweepLines(decoder, first, end, stride, keep);
      done_lines += end - first;
    }
  };

  const unsigned threads = static_cast<unsigned>(
      std::max<uint64_t>(1, std::min<uint64_t>(jobs == 0 ? 1 : jobs, chunk_count)));
  // Without progress the calling thread sweeps too; with it, it reports while the others sweep.
  const unsigned spawned = progress ? threads : threads - 1;
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < spawned; ++i) {
    pool.emplace_back(worker);
  }
  if (!progress) {
    worker();
  } else {
    while (done_lines.load() < tom_lines) {
      progress(done_lines.load(), tom_lines);
      std::this_thread::sleep_for(kProgressInterval);
    }
  }
  for (std::thread& thread : pool) {
    thread.join();
  }
  if (progress) {
    progress(tom_lines, tom_lines);
  }

  SweepResult result;
  for (const SweepResult& part : parts) {
    Merge(part, keep, &result);
  }
  return result;
}

}  // namespace sim
