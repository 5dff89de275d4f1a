// Allocations come only from DRAM as the host bridge's registers give it: below TOLUD, less the
// graphics stolen memory the graphics control register takes just below TOLUD.
#include <gtest/gtest.h>

#include "driver/platform/sa_regs.h"
#include "host/board/board_loader.h"
#include "host/boot/platform.h"
#include "host/firmware/dxe.h"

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

}  // namespace
