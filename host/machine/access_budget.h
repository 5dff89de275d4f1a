// A bound on the hardware accesses of one boot, enforced by the machine itself: a driver loop
// that hardware keeps going (a capability chain that points back at itself, a status bit that
// never clears) is stopped at the access that goes over the budget, with a message that names
// the loop's last accesses, instead of running until a watchdog gives up.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sim {

struct Access;

struct AccessBudget {
  // Accesses allowed; 0 = no bound (the default: tests and sadxe count accesses themselves).
  size_t limit = 0;
  // Accesses shown in the message, the latest last.
  size_t shown = 16;
};

// The message for a machine whose log went over Budget: the count and the last accesses.
std::string DescribeBudgetOverrun(const AccessBudget& budget, const std::vector<Access>& log);
// Prints that message to standard error and aborts (a fuzzer reports it as a crash).
[[noreturn]] void StopOverBudget(const AccessBudget& budget, const std::vector<Access>& log);

}  // namespace sim
