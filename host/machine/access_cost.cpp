/*
 * Puts a price in nanoseconds on hardware accesses. ClassifyAccess sorts an access into a cost
 * kind, which then indexes the cost table; ModelAccessTime sums this over the whole log.
 */
#include "host/machine/access_cost.h"

namespace sim {

// The entries must stay in the order of CostKind, whose values are the indexes.
const std::array<CostEntry, kCostKinds> kAccessCosts = {{
    {"configuration access", 1000},
    {"MMIO register access", 250},
    {"I/O port access", 1000},
    {"CPUID or RDMSR", 100},
    {"interrupt flag change", 20},
}};

CostKind ClassifyAccess(const Machine& machine, const Access& access) {
  switch (access.kind) {
    case AccessKind::kMmioRead:
    case AccessKind::kMmioWrite:
      // The window is where the host bridge puts it at this call, so an access logged before the
      // window moved can be classed differently afterwards.
      return machine.InConfigWindow(access.address) ? CostKind::kConfigAccess
                                                    : CostKind::kMmioRegister;
    case AccessKind::kIoRead:
    case AccessKind::kIoWrite:
      return CostKind::kIoPort;
    case AccessKind::kCpuid:
    case AccessKind::kMsrRead:
      return CostKind::kCpuInstruction;
    case AccessKind::kInterruptsDisable:
    case AccessKind::kInterruptsRestore:
      return CostKind::kInterruptFlag;
  }
  return CostKind::kMmioRegister;
}

ModelledTime ModelAccessTime(const Machine& machine) {
  ModelledTime time;
  for (const Access& access : machine.log()) {
    size_t kind = static_cast<size_t>(ClassifyAccess(machine, access));
    ++time.counts[kind];
    time.nanoseconds += kAccessCosts[kind].nanoseconds;
  }
  return time;
}

}  // namespace sim
