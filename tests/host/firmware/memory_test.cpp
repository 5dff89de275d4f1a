// Pool and page allocations in the arena, the memory map and the leak report.
#include <gtest/gtest.h>

#include <vector>

#include "host/firmware/dxe.h"
#include "host/firmware/physical_memory.h"

namespace sim {
namespace {

class MemoryTest : public ::testing::Test {
 protected:
  void* Pool(EFI_MEMORY_TYPE type, UINTN size) {
    void* buffer = nullptr;
    EXPECT_EQ(bs->AllocatePool(type, size, &buffer), EFI_SUCCESS);
    return buffer;
  }

  // The memory-map type of the page holding address.
  uint32_t TypeAt(uint64_t address) {
    for (const EFI_MEMORY_DESCRIPTOR& d : dxe.MemoryMap()) {
      if (address >= d.PhysicalStart && address < d.PhysicalStart + d.NumberOfPages * 4096) {
        return d.Type;
      }
    }
    return EfiMaxMemoryType;
  }

  DxeEnvironment dxe;
  EFI_BOOT_SERVICES* bs = dxe.boot_services();
};

TEST_F(MemoryTest, PoolIsAlignedInTheArenaAndFilledForTheDriver) {
  auto* first = static_cast<uint8_t*>(Pool(EfiBootServicesData, 3));
  auto* second = static_cast<uint8_t*>(Pool(EfiBootServicesData, 0));
  uint64_t address = reinterpret_cast<uint64_t>(first);
  EXPECT_EQ(address % 16, 0u);
  EXPECT_TRUE(InArena(address, 3));
  EXPECT_LT(address, 1ULL << 32);
  EXPECT_NE(first, second);
  // Pool content is undefined in UEFI: the driver must not find zeros there.
  EXPECT_EQ(first[0], 0xAF);
  EXPECT_EQ(first[2], 0xAF);
  auto* platform =
      static_cast<uint8_t*>(dxe.AllocatePool(EfiBootServicesData, 8, Owner::kPlatform));
  EXPECT_EQ(platform[0], 0);
}

TEST_F(MemoryTest, MemoryMapDescribesAllocationsByType) {
  uint64_t nvs = reinterpret_cast<uint64_t>(Pool(EfiACPIMemoryNVS, 500));
  uint64_t data = reinterpret_cast<uint64_t>(Pool(EfiBootServicesData, 64));
  EFI_PHYSICAL_ADDRESS reserved = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiReservedMemoryType, 2, &reserved), EFI_SUCCESS);
  EXPECT_EQ(TypeAt(nvs), EfiACPIMemoryNVS);
  EXPECT_EQ(TypeAt(nvs + 499), EfiACPIMemoryNVS);
  EXPECT_EQ(TypeAt(data), EfiBootServicesData);
  EXPECT_EQ(TypeAt(reserved), EfiReservedMemoryType);
  EXPECT_EQ(TypeAt(reserved + 2 * 4096 - 1), EfiReservedMemoryType);

  // The map covers memory below 640 KB, then the arena, without gaps or overlaps.
  uint64_t cursor = kLowMemoryBase;
  for (const EFI_MEMORY_DESCRIPTOR& d : dxe.MemoryMap()) {
    if (cursor == kLowMemoryBase + kLowMemorySize) {
      cursor = kArenaBase;
    }
    EXPECT_EQ(d.PhysicalStart, cursor);
    cursor += d.NumberOfPages * 4096;
  }
  EXPECT_EQ(cursor, kArenaBase + kArenaSize);
}

TEST_F(MemoryTest, GetMemoryMapThroughTheTableAsksForRoomFirst) {
  UINTN size = 0, key = 0, descriptor_size = 0;
  UINT32 version = 0;
  ASSERT_EQ(bs->GetMemoryMap(&size, nullptr, &key, &descriptor_size, &version),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(descriptor_size, sizeof(EFI_MEMORY_DESCRIPTOR));
  std::vector<EFI_MEMORY_DESCRIPTOR> map(size / sizeof(EFI_MEMORY_DESCRIPTOR));
  ASSERT_EQ(bs->GetMemoryMap(&size, map.data(), &key, &descriptor_size, &version), EFI_SUCCESS);
  EXPECT_EQ(map.size(), dxe.MemoryMap().size());
  EXPECT_EQ(version, 1u);
}

TEST_F(MemoryTest, PageAllocationHonoursTheAllocateType) {
  EFI_PHYSICAL_ADDRESS any = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 3, &any), EFI_SUCCESS);
  EXPECT_EQ(any % 4096, 0u);
  EXPECT_TRUE(InArena(any, 3 * 4096));

  const uint64_t max = kArenaBase + 0x10FFF;  // room for 0x11 pages below it
  EFI_PHYSICAL_ADDRESS below = max;
  ASSERT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 4, &below), EFI_SUCCESS);
  EXPECT_LE(below + 4 * 4096 - 1, max);
  EXPECT_GE(below, kArenaBase);

  // No DRAM free at or below the limit: the pages cannot be allocated (EFI_OUT_OF_RESOURCES, as
  // for AllocateAnyPages; EFI_NOT_FOUND is for a fixed address that is not free).
  EFI_PHYSICAL_ADDRESS too_low = kLowMemoryBase - 1;
  EXPECT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &too_low),
            EFI_OUT_OF_RESOURCES);

  // Below the arena only memory under 640 KB is left: a real-mode buffer comes from there.
  EFI_PHYSICAL_ADDRESS low = 0xA0000;
  ASSERT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiBootServicesCode, 16, &low), EFI_SUCCESS);
  EXPECT_EQ(low, 0xA0000 - 16 * 4096);
  EXPECT_TRUE(InLowMemory(low, 16 * 4096));
  EFI_PHYSICAL_ADDRESS next = 0xA0000;
  ASSERT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiBootServicesCode, 16, &next), EFI_SUCCESS);
  EXPECT_EQ(next, low - 16 * 4096) << "the second buffer lies below the first";
  EFI_PHYSICAL_ADDRESS too_big = 0xA0000;
  EXPECT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiBootServicesCode, 0x90, &too_big),
            EFI_OUT_OF_RESOURCES);

  EFI_PHYSICAL_ADDRESS fixed = kArenaBase + 0x100000;
  ASSERT_EQ(bs->AllocatePages(AllocateAddress, EfiBootServicesData, 2, &fixed), EFI_SUCCESS);
  EXPECT_EQ(fixed, kArenaBase + 0x100000);
  EFI_PHYSICAL_ADDRESS overlap = kArenaBase + 0x101000;
  EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &overlap), EFI_NOT_FOUND);
  EFI_PHYSICAL_ADDRESS outside = 0x1000;
  EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &outside), EFI_NOT_FOUND);

  EXPECT_EQ(bs->FreePages(fixed, 2), EFI_SUCCESS);
  EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &overlap), EFI_SUCCESS);
}

TEST_F(MemoryTest, MaxAddressFillsTheOnlyRoomThereIs) {
  // 0x11 pages fit below max; after 0x11 single pages the next one does not.
  const uint64_t max = kArenaBase + 0x10FFF;
  for (int i = 0; i < 0x11; ++i) {
    EFI_PHYSICAL_ADDRESS page = max;
    ASSERT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &page), EFI_SUCCESS)
        << i;
  }
  // Below the arena only memory under 640 KB is left.
  EFI_PHYSICAL_ADDRESS page = max;
  ASSERT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &page), EFI_SUCCESS);
  EXPECT_TRUE(InLowMemory(page, 4096)) << std::hex << page;
  for (int i = 1; i < static_cast<int>(kLowMemorySize / 4096); ++i) {
    page = max;
    ASSERT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &page), EFI_SUCCESS);
  }
  page = max;
  EXPECT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &page),
            EFI_OUT_OF_RESOURCES);
}

TEST_F(MemoryTest, LeakReportCountsOnlyLiveDriverBootServicesMemory) {
  void* freed = Pool(EfiBootServicesData, 32);
  void* leaked = Pool(EfiBootServicesData, 48);
  Pool(EfiACPIMemoryNVS, 500);
  Pool(EfiACPIReclaimMemory, 100);
  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &pages), EFI_SUCCESS);
  dxe.AllocatePool(EfiBootServicesData, 16, Owner::kPlatform);
  ASSERT_EQ(bs->FreePool(freed), EFI_SUCCESS);

  std::vector<AllocationRecord> leaks = dxe.Leaks();
  ASSERT_EQ(leaks.size(), 2u);
  EXPECT_EQ(leaks[0].address, reinterpret_cast<uint64_t>(leaked));
  EXPECT_EQ(leaks[0].size, 48u);
  EXPECT_FALSE(leaks[0].pages);
  EXPECT_EQ(leaks[1].address, pages);
  EXPECT_TRUE(leaks[1].pages);
  EXPECT_EQ(leaks[1].size, 4096u);
}

TEST_F(MemoryTest, FaultInjectionFailsTheNthDriverAllocationOnly) {
  size_t before = dxe.allocations().size();
  dxe.faults().fail_allocation_after = 2;
  void* platform = dxe.AllocatePool(EfiBootServicesData, 8, Owner::kPlatform);  // not counted
  EXPECT_NE(platform, nullptr);
  void* first = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &first), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS second = 0;
  EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiACPIMemoryNVS, 1, &second),
            EFI_OUT_OF_RESOURCES);
  void* third = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &third), EFI_SUCCESS);
  EXPECT_EQ(dxe.allocations().size(), before + 3);
  EXPECT_EQ(dxe.faults().fail_allocation_after, 0);
}

TEST_F(MemoryTest, BadFreesAreRefusedAndCounted) {
  void* pool = Pool(EfiBootServicesData, 16);
  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &pages), EFI_SUCCESS);
  ASSERT_EQ(bs->FreePool(pool), EFI_SUCCESS);
  int stack_variable = 0;
  struct Case {
    const char* what;
    EFI_STATUS status;
    EFI_STATUS expected;
  } cases[] = {
      {"double free", bs->FreePool(pool), EFI_INVALID_PARAMETER},
      {"NULL", bs->FreePool(nullptr), EFI_INVALID_PARAMETER},
      {"not from the pool", bs->FreePool(&stack_variable), EFI_INVALID_PARAMETER},
      {"inside an allocation", bs->FreePool(static_cast<char*>(pool) + 4), EFI_INVALID_PARAMETER},
      {"pages through FreePool", bs->FreePool(reinterpret_cast<void*>(pages)),
       EFI_INVALID_PARAMETER},
      {"wrong page count", bs->FreePages(pages, 1), EFI_NOT_FOUND},
      {"misaligned pages", bs->FreePages(pages + 8, 2), EFI_INVALID_PARAMETER},
      {"pages never allocated", bs->FreePages(kArenaBase, 1), EFI_NOT_FOUND},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status, c.expected) << c.what;
  }
  EXPECT_EQ(dxe.bad_calls().size(), sizeof(cases) / sizeof(cases[0]));
  EXPECT_EQ(bs->FreePages(pages, 2), EFI_SUCCESS);
}

TEST_F(MemoryTest, BadAllocationArgumentsAreRefused) {
  void* buffer = nullptr;
  EFI_PHYSICAL_ADDRESS address = 0;
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->AllocatePool(EfiConventionalMemory, 8, &buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->AllocatePool(EfiMaxMemoryType, 8, &buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 0, &address),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, kArenaSize + 1, &buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(dxe.bad_calls().size(), 5u);
}

TEST_F(MemoryTest, NewEnvironmentStartsFromAnEmptyArena) {
  auto* before = static_cast<uint8_t*>(Pool(EfiBootServicesData, 16));
  size_t records = dxe.allocations().size();
  before[0] = 0x5A;
  {
    // A second boot in the same process (the first environment is gone by then in real use).
    DxeEnvironment next;
    EXPECT_EQ(next.allocations().size(), records - 1);
    EXPECT_TRUE(next.Leaks().empty());
    EXPECT_EQ(&CurrentDxe(), &next);
  }
  EXPECT_FALSE(HaveCurrentDxe());
}

// Whatever a boot wrote into its allocations reads as zero in the next boot's, both when the used
// part of the arena is small (cleared byte by byte) and when it is large (its pages dropped).
TEST_F(MemoryTest, NextEnvironmentFindsZerosWhereTheLastOneWrote) {
  for (uint64_t pages : {uint64_t{1}, uint64_t{4096}}) {
    std::vector<uint8_t*> written;
    {
      DxeEnvironment boot;
      EFI_PHYSICAL_ADDRESS start = 0;
      ASSERT_EQ(
          boot.boot_services()->AllocatePages(AllocateAnyPages, EfiBootServicesData, pages, &start),
          EFI_SUCCESS);
      written = {reinterpret_cast<uint8_t*>(start),
                 reinterpret_cast<uint8_t*>(start + pages * EFI_PAGE_SIZE - 1)};
      for (uint8_t* byte : written) {
        *byte = 0x5A;
      }
    }
    DxeEnvironment next;
    for (uint8_t* byte : written) {
      EXPECT_EQ(*byte, 0) << pages << " pages";
    }
  }
}

TEST_F(MemoryTest, DriverFillIsSettableAndPlatformMemoryStaysZero) {
  dxe.set_driver_fill(0x3C);
  EXPECT_EQ(dxe.driver_fill(), 0x3C);
  auto* pool = static_cast<uint8_t*>(Pool(EfiBootServicesData, 24));
  EFI_PHYSICAL_ADDRESS page = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &page), EFI_SUCCESS);
  auto* platform =
      static_cast<uint8_t*>(dxe.AllocatePool(EfiBootServicesData, 8, Owner::kPlatform));
  EXPECT_EQ(pool[0], 0x3C);
  EXPECT_EQ(pool[23], 0x3C);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(page)[4095], 0x3C);
  EXPECT_EQ(platform[7], 0);
}

// The allocation record keeps the return address of the driver's boot-service call, so that a
// leak report can name the caller; the platform's own allocations have none.
__attribute__((noinline)) void* AllocateFromHere(EFI_BOOT_SERVICES* bs) {
  void* buffer = nullptr;
  bs->AllocatePool(EfiBootServicesData, 16, &buffer);
  return buffer;
}

TEST_F(MemoryTest, AllocationsRecordTheDriverCallSite) {
  void* buffer = AllocateFromHere(bs);
  dxe.AllocatePool(EfiBootServicesData, 8, Owner::kPlatform);
  const std::vector<AllocationRecord>& records = dxe.allocations();
  ASSERT_GE(records.size(), 2u);
  const AllocationRecord& driver = records[records.size() - 2];
  ASSERT_EQ(driver.address, reinterpret_cast<uint64_t>(buffer));
  const uint64_t function = reinterpret_cast<uint64_t>(&AllocateFromHere);
  EXPECT_GT(driver.call_stack[0], function);
  EXPECT_LT(driver.call_stack[0], function + 4096);
  EXPECT_EQ(records.back().call_stack[0], 0u);
}

}  // namespace
}  // namespace sim
