/*
 * Maps three fixed ranges of simulated physical memory into the process at their own addresses, so
 * a physical address serves directly as a pointer. Mapping happens once, and each clear then
 * returns the ranges to zero. The arena's clear depends on a low-water mark that the page
 * allocator lowers through NoteArenaUse.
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

// Subtracting from the range's end keeps address + size from being computed, where a huge size
// could wrap. An empty range exactly at the end counts as inside.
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

// Bytes of the arena cleared by writing zeros; a larger used part is dropped instead.
constexpr uint64_t kArenaClearedByWrite = 8ULL << 20;

uint64_t g_lowest_arena_use = kArenaBase;  // the whole arena, until a clear says otherwise

// Pages are taken top-down, so everything used lies between the mark and the arena's end: 3 MB
// used is overwritten, 20 MB makes the whole arena be dropped.
void ClearArena() {
  const uint64_t end = kArenaBase + kArenaSize;
  const uint64_t used = end - g_lowest_arena_use;
  if (used <= kArenaClearedByWrite) {
    std::memset(reinterpret_cast<void*>(g_lowest_arena_use), 0, used);
  } else {
    ZeroRange(kArenaBase, kArenaSize);
  }
  g_lowest_arena_use = end;
}

}  // namespace

// Low-memory runs are reported too and must not pull the mark below the arena.
void NoteArenaUse(uint64_t address) {
  if (InArena(address, 0) && address < g_lowest_arena_use) {
    g_lowest_arena_use = address;
  }
}

bool TryMapRange(uint64_t base, uint64_t size, std::string* error) {
  void* want = reinterpret_cast<void*>(base);
  void* got = mmap(want, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (got == want) {
    return true;
  }
  int code = errno;
  if (got != MAP_FAILED) {
    // A kernel without MAP_FIXED_NOREPLACE treats the address as a hint only.
    munmap(got, size);
    // mmap succeeded here, so errno holds no reason for the failure.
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
  // A second attempt would collide with the process's own mappings and abort.
  static const bool mapped = [] {
    MapRangeOrDie(kLowMemoryBase, kLowMemorySize, "memory below 640 KB");
    MapRangeOrDie(kLegacyRegionBase, kLegacyRegionSize, "legacy region");
    MapRangeOrDie(kArenaBase, kArenaSize, "allocation arena");
    return true;
  }();
  (void)mapped;
}

// Guard pages must be accessible again by now, since the arena's memset would fault on one.
void ClearPhysicalMemory() {
  MapPhysicalMemory();
  ZeroRange(kLowMemoryBase, kLowMemorySize);
  ZeroRange(kLegacyRegionBase, kLegacyRegionSize);
  ClearArena();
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
