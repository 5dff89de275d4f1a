// Page and pool allocations in the identity-mapped arena.
//
// Pages are taken top-down (as real firmware does), from the highest free run below the limit.
// Pool allocations are carved, 16-byte aligned, from page runs ("chunks") of their own memory
// type, so that the memory map can describe every page with one type. Freed pool space is not
// reused within a boot, so a stale pointer never aliases a newer buffer.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

#include "host/firmware/dxe_state.h"
#include "host/firmware/physical_memory.h"
#include "host/firmware/pool_guards.h"
#include "host/machine/dram_layout.h"
#include "host/machine/machine.h"

namespace sim {
namespace {

constexpr uint64_t kArenaEnd = kArenaBase + kArenaSize;

// Rounds up to whole pages: 1 and 4096 bytes take one page, 4097 take two, and 0 takes none.
uint64_t PagesFor(uint64_t bytes) {
  return (bytes + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
}

bool ValidPoolType(EFI_MEMORY_TYPE type) {
  if (type == EfiConventionalMemory || type == EfiPersistentMemory) {
    return false;
  }
  // OEM (0x70000000..) and OS (0x80000000..) types are allowed, the gap between is not.
  return type < EfiMaxMemoryType || type >= 0x70000000U;
}

// Unlike the pool check, this one lets EfiPersistentMemory through.
bool ValidPageType(EFI_MEMORY_TYPE type) {
  return type != EfiConventionalMemory && (type < EfiMaxMemoryType || type >= 0x70000000U);
}

// Memory types that outlive boot services: handed to the operating system, never a leak.
bool HandedToOs(EFI_MEMORY_TYPE type) {
  switch (type) {
    case EfiReservedMemoryType:
    case EfiRuntimeServicesCode:
    case EfiRuntimeServicesData:
    case EfiACPIReclaimMemory:
    case EfiACPIMemoryNVS:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Counts down on driver requests only. With fail_allocation_after at 3, two requests pass, the
// third fails, and the counter then rests at 0, which turns injection off. Every call may change
// the counter, so an allocation must ask exactly once.
bool DxeEnvironment::State::FaultInjected(Owner owner) {
  if (owner != Owner::kDriver || faults.fail_allocation_after <= 0) {
    return false;
  }
  return --faults.fail_allocation_after == 0;
}

void DxeEnvironment::State::Fill(uint64_t address, uint64_t size, Owner owner) {
  std::memset(reinterpret_cast<void*>(address), owner == Owner::kDriver ? driver_fill : 0, size);
}

AllocationRecord DxeEnvironment::State::Record(uint64_t address, uint64_t size,
                                               EFI_MEMORY_TYPE type, bool pages, Owner owner) {
  AllocationRecord record{address, size, type, pages, false, owner};
  if (owner == Owner::kDriver) {
    record.call_stack = call_stack;
  }
  call_stack = CallStack{};
  return record;
}

// Runs are keyed by start address and do not overlap, so two neighbours decide: the first run at
// or after `start` must begin at or beyond the end, and the one before must finish by `start`.
bool DxeEnvironment::State::RunIsFree(uint64_t start, uint64_t pages) const {
  uint64_t end = start + pages * EFI_PAGE_SIZE;
  auto next = page_runs.lower_bound(start);
  if (next != page_runs.end() && next->first < end) {
    return false;
  }
  if (next != page_runs.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second.pages * EFI_PAGE_SIZE > start) {
      return false;
    }
  }
  return true;
}

namespace {

// The page ranges allocations come from, highest first: the arena, then memory below 640 KB
// (reached only when a limit or the arena's exhaustion leaves nothing else).
struct PageRange {
  uint64_t base;
  uint64_t end;
};
// The order matters to both users: FindFreeRun tries the ranges as listed, while MemoryMap walks
// them backwards to produce ascending addresses.
constexpr PageRange kPageRanges[] = {
    {kArenaBase, kArenaEnd},
    {kLowMemoryBase, kLowMemoryBase + kLowMemorySize},
};

// The end of the DRAM below 4 GB that allocations may use, as the host bridge's registers give
// it (dram_layout.h): TOLUD, less the graphics stolen memory and the TSEG below it. Above lies
// what the platform keeps and the MMIO hole. Without a machine or a host bridge the arena is all
// DRAM. DRAM above 4 GB is never handed out: the arena lives below 2 GB.
uint64_t UsableDramEnd() {
  const Machine* machine = CurrentMachine();
  const std::optional<DramLayout> layout =
      machine == nullptr ? std::nullopt : ReadDramLayout(*machine);
  return layout ? layout->usable_end() : kArenaEnd;
}

}  // namespace

bool DxeEnvironment::State::FindFreeRun(uint64_t pages, uint64_t limit_end, uint64_t* start) const {
  uint64_t bytes = pages * EFI_PAGE_SIZE;
  uint64_t dram_end = UsableDramEnd();
  for (const PageRange& range : kPageRanges) {
    uint64_t top = std::min<uint64_t>({limit_end & ~(EFI_PAGE_SIZE - 1), range.end, dram_end});
    if (top <= range.base) {
      continue;
    }
    for (auto it = page_runs.rbegin(); it != page_runs.rend(); ++it) {
      uint64_t run_start = it->first;
      uint64_t run_end = run_start + it->second.pages * EFI_PAGE_SIZE;
      if (run_start >= top) {
        continue;
      }
      if (run_end <= range.base) {
        break;
      }
      if (run_end <= top && top - run_end >= bytes) {
        *start = top - bytes;
        return true;
      }
      top = run_start;
    }
    if (top >= range.base && top - range.base >= bytes) {
      *start = top - bytes;
      return true;
    }
  }
  return false;
}

void DxeEnvironment::State::AddRun(uint64_t start, uint64_t pages, EFI_MEMORY_TYPE type,
                                   bool pool_chunk) {
  page_runs[start] = dxe::PageRun{pages, type, pool_chunk};
  NoteArenaUse(start);
  ++map_key;
}

EFI_STATUS DxeEnvironment::State::AllocPages(EFI_ALLOCATE_TYPE how, EFI_MEMORY_TYPE type,
                                             uint64_t pages, EFI_PHYSICAL_ADDRESS* address,
                                             Owner owner) {
  const char* service = "AllocatePages";
  if (address == nullptr) {
    return Reject(service, "Memory is NULL");
  }
  if (!ValidPageType(type)) {
    return Reject(service, "memory type " + std::to_string(type) + " cannot be allocated");
  }
  if (pages == 0 || pages > kArenaSize / EFI_PAGE_SIZE) {
    return pages == 0 ? Reject(service, "zero pages") : EFI_OUT_OF_RESOURCES;
  }
  uint64_t start = 0;
  switch (how) {
    case AllocateAnyPages:
      if (!FindFreeRun(pages, kArenaEnd, &start)) {
        return EFI_OUT_OF_RESOURCES;
      }
      break;
    case AllocateMaxAddress:
      // No free run of DRAM at or below the limit: the pages cannot be allocated.
      if (*address < kLowMemoryBase ||
          !FindFreeRun(pages, *address >= kArenaEnd - 1 ? kArenaEnd : *address + 1, &start)) {
        return EFI_OUT_OF_RESOURCES;
      }
      break;
    case AllocateAddress:
      start = *address;
      if (start % EFI_PAGE_SIZE != 0) {
        return Reject(service, "address is not page aligned");
      }
      if (!(InArena(start, pages * EFI_PAGE_SIZE) || InLowMemory(start, pages * EFI_PAGE_SIZE)) ||
          start + pages * EFI_PAGE_SIZE > UsableDramEnd() || !RunIsFree(start, pages)) {
        return EFI_NOT_FOUND;
      }
      break;
    default:
      return Reject(service, "allocation type " + std::to_string(how));
  }
  if (FaultInjected(owner)) {
    return EFI_OUT_OF_RESOURCES;
  }
  AddRun(start, pages, type, false);
  Fill(start, pages * EFI_PAGE_SIZE, owner);
  live_pages[start] = allocation_records.size();
  allocation_records.push_back(Record(start, pages * EFI_PAGE_SIZE, type, true, owner));
  *address = start;
  return EFI_SUCCESS;
}

// Takes back whole allocations only: the address must be the first page and the count must equal
// the allocated one. Pool chunks are not entered in live_pages, so they cannot be freed this way.
EFI_STATUS DxeEnvironment::State::FreePagesAt(uint64_t address, uint64_t pages) {
  const char* service = "FreePages";
  if (address % EFI_PAGE_SIZE != 0) {
    return Reject(service, "address is not page aligned");
  }
  auto live = live_pages.find(address);
  if (live == live_pages.end()) {
    return Reject(service, "no page allocation at this address", EFI_NOT_FOUND);
  }
  AllocationRecord& record = allocation_records[live->second];
  if (record.size != pages * EFI_PAGE_SIZE) {
    return Reject(service, "page count differs from the allocation's", EFI_NOT_FOUND);
  }
  std::memset(reinterpret_cast<void*>(address), dxe::kFreedFill, record.size);
  record.freed = true;
  live_pages.erase(live);
  page_runs.erase(address);
  ++map_key;
  return EFI_SUCCESS;
}

EFI_STATUS DxeEnvironment::State::AllocPool(EFI_MEMORY_TYPE type, uint64_t size, void** buffer,
                                            Owner owner) {
  const char* service = "AllocatePool";
  if (buffer == nullptr) {
    return Reject(service, "Buffer is NULL");
  }
  if (!ValidPoolType(type)) {
    return Reject(service, "memory type " + std::to_string(type) + " cannot be allocated");
  }
  if (size > kArenaSize) {
    return EFI_OUT_OF_RESOURCES;
  }
  // A zero-byte request still gets a distinct pointer: its guard bytes.
  uint64_t rounded = dxe::PoolFootprint(size);
  dxe::PoolChunk& chunk = pool_chunks[type];
  if (chunk.end - chunk.cursor < rounded) {
    uint64_t pages = std::max(dxe::kPoolChunkPages, PagesFor(rounded));
    uint64_t start = 0;
    if (!FindFreeRun(pages, kArenaEnd, &start)) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (FaultInjected(owner)) {
      return EFI_OUT_OF_RESOURCES;
    }
    AddRun(start, pages, type, true);
    chunk = dxe::PoolChunk{start, start + pages * EFI_PAGE_SIZE};
  } else if (FaultInjected(owner)) {
    return EFI_OUT_OF_RESOURCES;
  }
  uint64_t address = chunk.cursor;
  chunk.cursor += rounded;
  Fill(address, size, owner);
  dxe::WritePoolGuard(address, size);
  live_pool[address] = allocation_records.size();
  allocation_records.push_back(Record(address, size, type, false, owner));
  *buffer = reinterpret_cast<void*>(address);
  return EFI_SUCCESS;
}

EFI_STATUS DxeEnvironment::State::FreePoolAt(void* buffer) {
  const char* service = "FreePool";
  if (buffer == nullptr) {
    return Reject(service, "Buffer is NULL");
  }
  uint64_t address = reinterpret_cast<uint64_t>(buffer);
  auto live = live_pool.find(address);
  if (live == live_pool.end()) {
    // Only for the message: freed records stay in the list, so a second free can be told from a
    // pointer that never came from the pool.
    bool was_freed = false;
    for (const AllocationRecord& record : allocation_records) {
      was_freed |= !record.pages && record.freed && record.address == address;
    }
    return Reject(service, was_freed ? "buffer was already freed (double free)"
                                     : "pointer is not a pool allocation");
  }
  AllocationRecord& record = allocation_records[live->second];
  // Overwrites the requested size only, not the guard bytes. The chunk's cursor stays put.
  std::memset(buffer, dxe::kFreedFill, record.size);
  record.freed = true;
  live_pool.erase(live);
  return EFI_SUCCESS;
}

std::vector<EFI_MEMORY_DESCRIPTOR> DxeEnvironment::State::MemoryMap() const {
  std::vector<EFI_MEMORY_DESCRIPTOR> map;
  auto append = [&map](uint64_t start, uint64_t pages, uint32_t type) {
    if (pages == 0) {
      return;
    }
    if (!map.empty()) {
      EFI_MEMORY_DESCRIPTOR& last = map.back();
      if (last.Type == type && last.PhysicalStart + last.NumberOfPages * EFI_PAGE_SIZE == start) {
        last.NumberOfPages += pages;
        return;
      }
    }
    map.push_back(EFI_MEMORY_DESCRIPTOR{type, start, 0, pages, EFI_MEMORY_WB});
  };
  // Memory below 640 KB first, then the arena, each wholly described as far as it is DRAM.
  const uint64_t dram_end = UsableDramEnd();
  for (auto range = std::rbegin(kPageRanges); range != std::rend(kPageRanges); ++range) {
    const uint64_t end = std::min(range->end, dram_end);
    uint64_t cursor = range->base;
    for (auto it = page_runs.lower_bound(range->base); it != page_runs.end() && it->first < end;
         ++it) {
      append(cursor, (it->first - cursor) / EFI_PAGE_SIZE, EfiConventionalMemory);
      append(it->first, it->second.pages, it->second.type);
      cursor = it->first + it->second.pages * EFI_PAGE_SIZE;
    }
    if (end > cursor) {
      append(cursor, (end - cursor) / EFI_PAGE_SIZE, EfiConventionalMemory);
    }
  }
  return map;
}

// ---- DxeEnvironment's host-side allocation interface.

void* DxeEnvironment::AllocatePool(EFI_MEMORY_TYPE type, uint64_t size, Owner owner) {
  void* buffer = nullptr;
  return state_->AllocPool(type, size, &buffer, owner) == EFI_SUCCESS ? buffer : nullptr;
}

void DxeEnvironment::FreePool(void* buffer) {
  state_->FreePoolAt(buffer);
}

// max_address is inclusive, as AllocateMaxAddress takes it. The same variable brings the chosen
// start back.
void* DxeEnvironment::AllocatePages(EFI_MEMORY_TYPE type, uint64_t pages, Owner owner,
                                    uint64_t max_address) {
  EFI_PHYSICAL_ADDRESS address = max_address;
  EFI_STATUS status = state_->AllocPages(AllocateMaxAddress, type, pages, &address, owner);
  return status == EFI_SUCCESS ? reinterpret_cast<void*>(address) : nullptr;
}

const std::vector<AllocationRecord>& DxeEnvironment::allocations() const {
  return state_->allocation_records;
}

void DxeEnvironment::set_driver_fill(uint8_t fill) {
  state_->driver_fill = fill;
}

uint8_t DxeEnvironment::driver_fill() const {
  return state_->driver_fill;
}

void DxeEnvironment::set_call_stack(const CallStack& call_stack) {
  state_->call_stack = call_stack;
}

// Platform allocations are not counted, nor are driver blocks of types that pass to the operating
// system.
std::vector<AllocationRecord> DxeEnvironment::Leaks() const {
  std::vector<AllocationRecord> leaks;
  for (const AllocationRecord& record : state_->allocation_records) {
    if (record.owner == Owner::kDriver && !record.freed && !HandedToOs(record.type)) {
      leaks.push_back(record);
    }
  }
  return leaks;
}

std::vector<EFI_MEMORY_DESCRIPTOR> DxeEnvironment::MemoryMap() const {
  return state_->MemoryMap();
}

}  // namespace sim
