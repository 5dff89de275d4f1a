// Simulated physical memory, mapped in this process at its own numeric addresses, so that every
// pointer the driver sees is also a valid 32-bit physical address: conventional memory below
// 640 KB (for page allocations that must lie there, such as a buffer real-mode code runs from),
// the legacy region 0xC0000-0xFFFFF and an allocation arena below 2 GB.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

constexpr uint64_t kLowMemoryBase = 0x10000;
constexpr uint64_t kLowMemorySize = 0xA0000 - kLowMemoryBase;
constexpr uint64_t kLegacyRegionBase = 0xC0000;
constexpr uint64_t kLegacyRegionSize = 0x40000;
constexpr uint64_t kArenaBase = 0x40000000;
constexpr uint64_t kArenaSize = 64ULL << 20;

// Maps the three ranges (once per process; later calls do nothing). Aborts with a message when the
// addresses cannot be had.
void MapPhysicalMemory();
// Maps [base, base + size) read-write at exactly that address, never over an existing mapping;
// false with a message naming the range when the address cannot be had.
bool TryMapRange(uint64_t base, uint64_t size, std::string* error);
// Zeroes the three ranges (a new boot). The arena is zeroed from the lowest address allocated
// since the last clear (NoteArenaUse) up: byte by byte when that is a few MB, which costs less
// than dropping the pages and taking a page fault on each again.
void ClearPhysicalMemory();
// An allocation starts at Address: the arena from there up is in use until the next clear.
void NoteArenaUse(uint64_t address);
// Whether [address, address + size) lies wholly inside the arena, or the legacy region.
bool InArena(uint64_t address, uint64_t size);
bool InLowMemory(uint64_t address, uint64_t size);
bool InLegacyRegion(uint64_t address, uint64_t size);

}  // namespace sim
