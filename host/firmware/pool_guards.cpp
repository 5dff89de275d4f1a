/*
 * Sizes, writes and checks the guard after each pool buffer. Writing and checking both derive the
 * guard's length from PoolFootprint, so they must be given the same requested size.
 */
#include "host/firmware/pool_guards.h"

#include <cstring>

#include "host/firmware/dxe_state.h"

namespace sim {
namespace dxe {
namespace {

constexpr uint64_t kPoolAlignment = 16;

}  // namespace

uint64_t PoolFootprint(uint64_t size) {
  // Size 20 gives 51, rounded down to 48, so 28 guard bytes follow the buffer.
  return (size + kPoolGuardBytes + kPoolAlignment - 1) & ~(kPoolAlignment - 1);
}

void WritePoolGuard(uint64_t address, uint64_t size) {
  std::memset(reinterpret_cast<void*>(address + size), kPoolGuardFill, PoolFootprint(size) - size);
}

bool PoolGuardIntact(uint64_t address, uint64_t size) {
  const auto* guard = reinterpret_cast<const uint8_t*>(address + size);
  for (uint64_t i = 0; i < PoolFootprint(size) - size; ++i) {
    if (guard[i] != kPoolGuardFill) {
      return false;
    }
  }
  return true;
}

}  // namespace dxe

std::vector<AllocationRecord> DxeEnvironment::PoolGuardViolations() const {
  std::vector<AllocationRecord> violations;
  // Page allocations are skipped, as the guards belong to pool buffers only.
  for (const AllocationRecord& record : state_->allocation_records) {
    if (!record.pages && !dxe::PoolGuardIntact(record.address, record.size)) {
      violations.push_back(record);
    }
  }
  return violations;
}

}  // namespace sim
