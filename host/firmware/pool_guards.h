// Guard bytes behind every pool allocation: the bytes between the end of the requested size and
// the next allocation hold a pattern, so that a write past a buffer shows up as a changed guard.
// Freed buffers keep their guards (pool space is not reused within a boot).
#pragma once

#include <cstdint>

namespace sim::dxe {

// At least this many guard bytes follow every pool allocation.
constexpr uint64_t kPoolGuardBytes = 16;
constexpr uint8_t kPoolGuardFill = 0xA5;

// Bytes an allocation of Size takes from its chunk: the size, the guard, rounded to the pool's
// 16-byte alignment.
uint64_t PoolFootprint(uint64_t size);
void WritePoolGuard(uint64_t address, uint64_t size);
bool PoolGuardIntact(uint64_t address, uint64_t size);

}  // namespace sim::dxe
