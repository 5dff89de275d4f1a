// Modelled hardware time: what the accesses of the log would take on the hardware, with one
// cost per access kind. A configuration access (through the window or ports 0xCF8/0xCFC) is a
// non-posted transaction of about a microsecond; other MMIO registers answer faster.
#pragma once

#include <array>
#include <cstdint>

#include "host/machine/machine.h"

namespace sim {

enum class CostKind : uint8_t {
  kConfigAccess,    // MMIO inside the configuration window
  kMmioRegister,    // other memory-mapped registers
  kIoPort,          // I/O port accesses
  kCpuInstruction,  // CPUID, RDMSR
  kInterruptFlag,   // disabling and restoring interrupts
};
constexpr size_t kCostKinds = 5;

struct CostEntry {
  const char* name;
  uint64_t nanoseconds;  // per access
};
extern const std::array<CostEntry, kCostKinds> kAccessCosts;

struct ModelledTime {
  std::array<uint64_t, kCostKinds> counts{};
  uint64_t nanoseconds = 0;
};

// The cost kind of one access (the machine clock advances by its cost at every access).
CostKind ClassifyAccess(const Machine& machine, const Access& access);

// The modelled time of every access in the machine's log.
ModelledTime ModelAccessTime(const Machine& machine);

}  // namespace sim
