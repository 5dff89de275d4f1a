#include "host/machine/access_budget.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/machine/machine.h"
#include "host/text/hex.h"

namespace sim {

std::string DescribeBudgetOverrun(const AccessBudget& budget, const std::vector<Access>& log) {
  std::string text = "hardware access budget of " + std::to_string(budget.limit) +
                     " accesses exhausted; the last " +
                     std::to_string(std::min(budget.shown, log.size())) + ":\n";
  size_t first = log.size() > budget.shown ? log.size() - budget.shown : 0;
  for (size_t i = first; i < log.size(); ++i) {
    const Access& access = log[i];
    text += "  #" + std::to_string(i) + " " + AccessKindName(access.kind) + " " +
            Hex(access.address, 8) + " width " + std::to_string(access.width) + " value " +
            Hex(access.value, access.width * 2) + "\n";
  }
  return text;
}

void StopOverBudget(const AccessBudget& budget, const std::vector<Access>& log) {
  std::fprintf(stderr, "sim: %s", DescribeBudgetOverrun(budget, log).c_str());
  std::abort();
}

}  // namespace sim
