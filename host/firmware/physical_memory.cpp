/*
 * Backs the simulated ranges with private anonymous mappings at fixed addresses. MapPhysicalMemory
 * aborts if one cannot be had, while TryMapRange reports the failure to its caller. The range
 * checks are plain arithmetic and touch no memory.
 */
#include "host/firmware/physical_memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {
namespace {

void MapRangeOrDie(uint64_t base, uint64_t size, const char* what) {
  std::string error;
  if (TryMapRange(base, size, &error)) {
    return;
  }
  std::fprintf(stderr,
               "sadxe: cannot map the simulated %s: %s\n"
               "sadxe: the host build needs these addresses free in its own process.\n",
               what, error.c_str());
  std::abort();
}

// Compares size with the room left after address instead of adding the two, which could wrap. In
// the legacy region, address 0xFFFF0 leaves 0x10 bytes, so size 0x10 fits and 0x11 does not. An
// empty range at the very end counts as inside.
bool Within(uint64_t address, uint64_t size, uint64_t base, uint64_t limit) {
  return address >= base && address <= base + limit && size <= base + limit - address;
}

void ZeroRange(uint64_t base, uint64_t size) {
  // Dropping the pages of a private anonymous mapping makes them read as zero again, without
  // touching all of them.
  void* start = reinterpret_cast<void*>(base);
  if (madvise(start, size, MADV_DONTNEED) != 0) {
    std::memset(start, 0, size);
  }
}

}  // namespace

bool TryMapRange(uint64_t base, uint64_t size, std::string* error) {
  void* want = reinterpret_cast<void*>(base);
  void* got = mmap(want, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (got == want) {
    return true;
  }
  // Saved at once, because munmap may change errno.
  int code = errno;
  if (got != MAP_FAILED) {
    // A kernel without MAP_FIXED_NOREPLACE treats the address as a hint only.
    munmap(got, size);
    code = EEXIST;
  }
  char text[160];
  std::snprintf(text, sizeof(text), "physical address 0x%llx (%llu bytes): %s",
                static_cast<unsigned long long>(base), static_cast<unsigned long long>(size),
                std::strerror(code));
  *error = text;
  return false;
}

void MapPhysicalMemory() {
  // A function-local static is initialised once, which is what makes later calls do nothing.
  static const bool mapped = [] {
    MapRangeOrDie(kLowMemoryBase, kLowMemorySize, "memory below 640 KB");
    MapRangeOrDie(kLegacyRegionBase, kLegacyRegionSize, "legacy region");
    MapRangeOrDie(kArenaBase, kArenaSize, "allocation arena");
    return true;
  }();
  (void)mapped;
}

void ClearPhysicalMemory() {
  // The ranges must exist before they are zeroed, since the memset fallback writes to them
  // directly.
  MapPhysicalMemory();
  ZeroRange(kLowMemoryBase, kLowMemorySize);
  ZeroRange(kLegacyRegionBase, kLegacyRegionSize);
  ZeroRange(kArenaBase, kArenaSize);
}

bool InArena(uint64_t address, uint64_t size) {
  return Within(address, size, kArenaBase, kArenaSize);
}

bool InLowMemory(uint64_t address, uint64_t size) {
  return Within(address, size, kLowMemoryBase, kLowMemorySize);
}

bool InLegacyRegion(uint64_t address, uint64_t size) {
  return Within(address, size, kLegacyRegionBase, kLegacyRegionSize);
}

}  // namespace sim
