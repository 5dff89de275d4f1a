// The machine's access budget: a run that goes over it is stopped at that access with the
// allowance it broke and its last accesses named; a poll (one read repeated alike) counts against
// its own allowance, and clearing the log starts a new run.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "driver/platform/hw_access.h"
#include "host/machine/access_budget.h"
#include "host/machine/machine.h"

namespace {

constexpr uint16_t kPort = 0x80;

struct BudgetCase {
  const char* name;
  sim::AccessBudget budget;
  std::function<void()> accesses;
  const char* death;  // the message's pattern, or nullptr: the run stays within its budget
};

void PrintTo(const BudgetCase& c, std::ostream* out) {
  *out << c.name;
}

void Reads(int count, uint16_t port) {
  for (int i = 0; i < count; ++i) {
    IoRead8(port);
  }
}

void Alternating(int count) {
  for (int i = 0; i < count; ++i) {
    IoRead8(static_cast<uint16_t>(kPort + (i & 1)));
  }
}

class AccessBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(AccessBudgetTest, StopsAtTheAccessOverTheBudget) {
  const BudgetCase& c = GetParam();
  auto run = [&c] {
    sim::Machine machine;
    sim::SetCurrentMachine(&machine);
    machine.set_access_budget(c.budget);
    c.accesses();
    sim::SetCurrentMachine(nullptr);
  };
  if (c.death == nullptr) {
    run();
  } else {
    EXPECT_DEATH(run(), c.death);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccessBudgetTest,
    ::testing::Values(
        BudgetCase{"WithinTheLimit", {6, 0, 4}, [] { Alternating(6); }, nullptr},
        BudgetCase{"OneOverTheLimit",
                   {6, 0, 2},
                   [] { Alternating(7); },
                   "7 accesses besides polls \\(allowed 6\\); the last 2 accesses:\n"
                   "  #5 .* 0x00000081 .*\n  #6 .* 0x00000080 "},
        // The first read of a poll counts as a step; the 99 that repeat it are the poll's.
        BudgetCase{"PollWithinItsAllowance", {2, 99, 4}, [] { Reads(100, kPort); }, nullptr},
        BudgetCase{"PollOverItsAllowance",
                   {2, 99, 4},
                   [] { Reads(101, kPort); },
                   "one register read alike 100 times in a row \\(allowed 99\\)"},
        BudgetCase{"PollsEachGetTheAllowance",
                   {4, 99, 4},
                   [] {
                     Reads(100, kPort);
                     Reads(100, kPort + 1);
                   },
                   nullptr},
        BudgetCase{"ClearedLogStartsANewRun",
                   {6, 0, 4},
                   [] {
                     Alternating(6);
                     sim::CurrentMachine()->ClearLog();
                     Alternating(6);
                   },
                   nullptr},
        BudgetCase{"NoBudgetNoBound", {0, 0, 4}, [] { Alternating(5000); }, nullptr}),
    [](const ::testing::TestParamInfo<BudgetCase>& info) { return std::string(info.param.name); });

}  // namespace
