/*
 * Stops a run that makes too many hardware accesses. After each access the meter looks at the end
 * of the log and books the access either as a poll turn or as an ordinary step, each with its own
 * limit. Going over either limit prints the tail of the log and aborts the process.
 */
#include "host/machine/access_budget.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/machine/machine.h"
#include "host/text/hex.h"

namespace sim {
namespace {

// CPUID is not a read here, so repeated CPUIDs use up the step allowance rather than the poll
// allowance.
bool IsRead(AccessKind kind) {
  return kind == AccessKind::kIoRead || kind == AccessKind::kMmioRead ||
         kind == AccessKind::kMsrRead;
}

// The same read as the one before it, with the same answer: one more turn of a poll.
bool Repeats(const std::vector<Access>& log) {
  if (log.size() < 2) {
    return false;
  }
  const Access& now = log[log.size() - 1];
  const Access& before = log[log.size() - 2];
  return IsRead(now.kind) && now.kind == before.kind && now.address == before.address &&
         now.width == before.width && now.value == before.value;
}

[[noreturn]] void Stop(const AccessBudget& budget, const std::vector<Access>& log,
                       const std::string& allowance) {
  std::fprintf(stderr, "sim: %s", DescribeBudgetOverrun(budget, log, allowance).c_str());
  std::abort();
}

}  // namespace

void AccessMeter::Reset() {
  steps_ = 0;
  repeats_ = 0;
}

// Must run once after every append, since it looks only at the last two entries. With a
// repeat_limit of 3, the first read is a step, three repeats pass, and the fourth repeat stops the
// run.
void AccessMeter::Count(const std::vector<Access>& log) {
  if (Repeats(log)) {
    ++repeats_;
    if (budget_.repeat_limit != 0 && repeats_ > budget_.repeat_limit) {
      Stop(budget_, log,
           "one register read alike " + std::to_string(repeats_) + " times in a row (allowed " +
               std::to_string(budget_.repeat_limit) + ")");
    }
    return;
  }
  // Any other access ends the poll, so its allowance starts afresh, while steps_ keeps growing
  // until Reset.
  repeats_ = 0;
  ++steps_;
  if (budget_.limit != 0 && steps_ > budget_.limit) {
    Stop(budget_, log,
         std::to_string(steps_) + " accesses besides polls (allowed " +
             std::to_string(budget_.limit) + ")");
  }
}

std::string DescribeBudgetOverrun(const AccessBudget& budget, const std::vector<Access>& log,
                                  const std::string& allowance) {
  // The clamp keeps the start index below from wrapping when the log is short.
  const size_t shown = std::min(budget.shown, log.size());
  std::string text = "hardware access budget exhausted: " + allowance + "; the last " +
                     std::to_string(shown) + " accesses:\n";
  for (size_t i = log.size() - shown; i < log.size(); ++i) {
    const Access& access = log[i];
    text += "  #" + std::to_string(i) + " " + AccessKindName(access.kind) + " " +
            Hex(access.address, 8) + " width " + std::to_string(access.width) + " value " +
            Hex(access.value, access.width * 2) + "\n";
  }
  return text;
}

}  // namespace sim
