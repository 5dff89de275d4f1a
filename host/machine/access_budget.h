// A bound on the hardware accesses of one run, enforced by the machine itself: a driver loop that
// hardware keeps going (a capability chain that points back at itself, a bus walk that never
// ends) is stopped at the access that goes over the budget, with a message naming the loop's last
// accesses, instead of running until a watchdog gives up. A poll (the same read again and again,
// as a wait for a status bit does) has its own, larger allowance, so that the budget for every
// other access can be small and a loop is stopped within milliseconds.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sim {

struct Access;

struct AccessBudget {
  // Accesses allowed, not counting a read that repeats the access just before it; 0 = no bound
  // (the default: tests and sadxe count accesses themselves).
  size_t limit = 0;
  // Times in a row one register may be read alike; 0 = no bound.
  size_t repeat_limit = 0;
  // Accesses shown in the message, the latest last.
  size_t shown = 16;
};

// Counts a machine's accesses against its budget.
class AccessMeter {
 public:
  void set_budget(const AccessBudget& budget) { budget_ = budget; }
  // A new run (the machine's log was cleared).
  void Reset();
  // Counts the log's last access; prints DescribeBudgetOverrun and aborts when it goes over (a
  // fuzzer reports that as a crash, with the input).
  void Count(const std::vector<Access>& log);

 private:
  AccessBudget budget_;
  size_t steps_ = 0;
  size_t repeats_ = 0;
};

// The message for a log that went over Budget: which allowance, and the last accesses.
std::string DescribeBudgetOverrun(const AccessBudget& budget, const std::vector<Access>& log,
                                  const std::string& allowance);

}  // namespace sim
