// Allocations come only from DRAM as the host bridge's registers give it: below TOLUD, less the
// graphics stolen memory the graphics control register takes just below TOLUD and the TSEG the
// board keeps below that.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/platform/debug_log.h"
#include "driver/platform/sa_regs.h"
#include "host/board/board_loader.h"
#include "host/boot/platform.h"
#include "host/boot/platform_protocols.h"
#include "host/firmware/acpi_table_service.h"
#include "host/firmware/dxe.h"
#include "tests/support/log_lines.h"

namespace {

// TOLUD at 1 GB with 64 MB graphics data memory and 8 MB GTT memory (GGC 0x02C0): DRAM that
// allocations may use ends at 0x40000000 - 72 MB = 0x3B800000; the arena at 0x40000000 lies in
// the MMIO hole. Every allocation of the boot (the ACPI NVS blocks included) stays below.
TEST(DramMap, AllocationsStayBelowTheStolenMemoryUnderTolud) {
  struct Case {
    uint32_t tolud;
    uint64_t dram_end;
  };
  const Case cases[] = {{0x80000001, 0x80000000 - (72u << 20)},
                        {0x40000001, 0x40000000 - (72u << 20)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tolud);
    sim::Board board = sim::DefaultBoard();
    board.host_bridge.tolud = c.tolud;
    board.host_bridge.graphics_control = 0x02C0;
    sim::Platform platform(board);
    platform.Boot();
    size_t nvs = 0;
    for (const sim::AllocationRecord& record : platform.dxe().allocations()) {
      EXPECT_LE(record.address + record.size, c.dram_end) << std::hex << record.address;
      nvs += record.type == EfiACPIMemoryNVS ? 1 : 0;
    }
    EXPECT_GE(nvs, 2u) << "the SaNvsArea and the IgdOpRegion still find DRAM";
  }
}

// An allocation that DRAM cannot hold fails with EFI_OUT_OF_RESOURCES, and a fixed address in
// the MMIO hole is refused.
TEST(DramMap, AnAllocationDramCannotHoldFails) {
  sim::Board board = sim::DefaultBoard();
  board.host_bridge.tolud = 0x40000001;
  sim::Platform platform(board);
  EFI_BOOT_SERVICES* bs = platform.dxe().boot_services();
  EFI_PHYSICAL_ADDRESS address = 0;
  EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1024, &address),
            EFI_OUT_OF_RESOURCES)
      << "4 MB does not fit in the memory below 640 KB";
  address = 0x40000000;
  EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &address), EFI_NOT_FOUND);
}

// The arena lies at 0x40000000-0x43FFFFFF. A TOLUD of 0x48000000 with 72 MB of graphics stolen
// memory (GGC 0x02C0: 64 MB data, 8 MB GTT) ends usable DRAM at 0x43800000, inside the arena; a
// TSEG of 8 MB or 24 MB below the stolen memory ends it 8 MB or 24 MB lower. The allocator works
// top-down, so the highest allocation ends within a page run of that end, never above it, and the
// memory map describes no free memory above it.
TEST(DramMap, TheTsegBelowTheStolenMemoryIsNeverHandedOut) {
  struct Case {
    uint32_t tseg_mb;
    uint64_t dram_end;
  };
  const Case cases[] = {{0, 0x43800000}, {8, 0x43000000}, {24, 0x42000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tseg_mb);
    sim::Board board = sim::DefaultBoard();
    board.host_bridge.tolud = 0x48000001;
    board.host_bridge.graphics_control = 0x02C0;
    board.host_bridge.tseg_mb = c.tseg_mb;
    sim::Platform platform(board);
    EXPECT_EQ(platform.machine().FindFunction({0, 0, 0})->config().Read(kHostBridgeTsegBase, 4),
              c.tseg_mb == 0 ? 0u : c.dram_end)
        << "the TSEG base register holds the bottom of the TSEG";
    platform.Boot();
    uint64_t highest = 0;
    for (const sim::AllocationRecord& record : platform.dxe().allocations()) {
      highest = std::max(highest, record.address + record.size);
    }
    EXPECT_LE(highest, c.dram_end) << std::hex << highest;
    EXPECT_GT(highest, c.dram_end - 0x100000)
        << "DRAM up to the end is used" << std::hex << highest;
    for (const EFI_MEMORY_DESCRIPTOR& d : platform.dxe().MemoryMap()) {
      EXPECT_LE(d.PhysicalStart + d.NumberOfPages * EFI_PAGE_SIZE, c.dram_end)
          << "type " << d.Type << " at " << std::hex << d.PhysicalStart;
    }
  }
}

// A board whose DRAM below TOLUD (1 GB) leaves the whole arena in the MMIO hole, and whose
// memory below 640 KB the platform's own data has taken: the ACPI NVS blocks cannot be had. Each
// allocation fails with EFI_OUT_OF_RESOURCES, the driver logs it by name and goes on: no SaNvsArea
// and no SSDT that would point at it, the boot runs to its end, nothing lands outside DRAM.
TEST(DramMap, NoDramLeftForTheAcpiNvsBlocks) {
  sim::Board board = sim::DefaultBoard();
  board.host_bridge.tolud = 0x40000001;
  sim::Platform platform(board);
  while (platform.dxe().AllocatePages(EfiBootServicesData, 1, sim::Owner::kPlatform, 0xFFFFFFFF) !=
         nullptr) {
  }
  EXPECT_EQ(platform.Boot(), EFI_SUCCESS);
  using sim::test::Logged;
  EXPECT_TRUE(Logged(kDebugError, {"SaNvsArea not allocated: EFI_OUT_OF_RESOURCES"}))
      << sim::test::LogText();
  EXPECT_TRUE(Logged(kDebugError, {"IgdOpRegion allocation failed: EFI_OUT_OF_RESOURCES"}))
      << sim::test::LogText();
  for (const sim::AllocationRecord& record : platform.dxe().allocations()) {
    EXPECT_NE(record.type, EfiACPIMemoryNVS) << std::hex << record.address;
    EXPECT_LE(record.address + record.size, 0xA0000u) << std::hex << record.address;
  }
  EXPECT_TRUE(platform.protocols().acpi_tables()->Find("SSDT", "SaSsdt").empty());
}

}  // namespace
