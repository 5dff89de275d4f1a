// A whole boot (sadxe boot's lifecycle: entry point, PCI enumeration complete, End of DXE, Ready
// to Boot) followed by the checks that must hold whatever the inputs were. A violation prints
// what broke and traps, which libFuzzer reports as a crash with the input that caused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/pcie/peg_links.h"
#include "host/board/board.h"
#include "host/boot/platform.h"

namespace fuzz {

// Hardware accesses one boot may make. The sample boards make fewer than a thousand; the bound
// leaves room for deep PCI Express hierarchies and for the driver's own retrain wait, which may
// poll Link Status up to kPegRetrainPollLimit times on each of the three PEG root ports when a
// link never finishes training. A boot that goes beyond is stuck in a loop hardware decides.
constexpr size_t kPegRootPortsWaitedOn = 3;
constexpr size_t kMaxHardwareAccessesPerBoot =
    20000 + kPegRootPortsWaitedOn * static_cast<size_t>(kPegRetrainPollLimit);
// What the machine allows one boot as it runs (host/machine/access_budget.h): few accesses besides
// polls, so that a loop is stopped within milliseconds, and the retrain wait's polls of one
// Link Status register.
constexpr size_t kMaxAccessesBesidesPolls = 20000;
constexpr size_t kMaxPollReads = static_cast<size_t>(kPegRetrainPollLimit) + 16;
inline sim::AccessBudget BootAccessBudget() {
  return sim::AccessBudget{kMaxAccessesBesidesPolls, kMaxPollReads, 16};
}
// Microseconds one boot may ask Stall() to wait: one second.
constexpr uint64_t kMaxStallPerBoot = 1000000;

// The fuzzer's input, whole: it decides the fill of the driver's new memory (DriverFillFor).
struct InputBytes {
  const uint8_t* data;
  size_t size;
};

// The byte the boot services fill the driver's new memory with for this input: never 0, and
// different from one input to the next, so that a stray write cannot match it by chance on
// every input the fuzzer tries. Violations report it.
uint8_t DriverFillFor(InputBytes input);

struct BootPlan {
  // Runs on the platform before the boot (after the inputs are in place).
  std::function<void(sim::Platform&)> prepare;
  // The lifecycle; empty = Platform::Boot().
  std::function<void(sim::Platform&)> run;
  // Adds what it finds broken after the boot to the violations.
  std::function<void(sim::Platform&, std::vector<std::string>*)> check;
  // False when the fuzzer answers the register reads: a function is then present or absent read
  // by read, so the DMAR's scopes are not judged by which functions the machine model has.
  bool judge_presence = true;
};

// Boots Board as the plan says and checks the boot invariants.
void CheckedBoot(const sim::Board& board, InputBytes input, const BootPlan& plan = {});

// The firmware inputs the driver may only read, copied before the boot.
struct InputImages {
  std::vector<uint8_t> hob_list;
  std::vector<uint8_t> sa_policy;
};
InputImages CaptureInputs(const sim::Platform& platform);
// What does not hold after a boot; empty when everything does.
std::vector<std::string> BootInvariantViolations(sim::Platform& platform, const InputImages& before,
                                                 bool judge_presence = true);

}  // namespace fuzz
