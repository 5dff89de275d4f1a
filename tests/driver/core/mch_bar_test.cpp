// The memory-controller block (MCHBAR) as the host bridge decodes it. With the enable bit of
// 0x48 clear nothing answers at the programmed base, so the driver must not read or write there:
// the remapping units are not there, and the host-latency write with its boot-script record is
// skipped, each said as a warning. Boards built here with the default board's other inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/core/driver_state.h"
#include "driver/platform/debug_log.h"
#include "host/board/board_loader.h"
#include "host/boot/platform.h"
#include "host/boot/platform_protocols.h"
#include "host/firmware/acpi_table_service.h"
#include "host/firmware/boot_script_recorder.h"
#include "tests/support/log_lines.h"

namespace {

uint32_t AreaDword(size_t offset) {
  const auto* area = reinterpret_cast<const uint8_t*>(GetSaCoreState()->SaNvsAreaProtocol.Area);
  uint32_t value = 0;
  std::memcpy(&value, area + offset, 4);
  return value;
}

bool DmarInstalled(sim::Platform& platform) {
  for (const sim::AcpiTableRecord& record : platform.protocols().acpi_tables()->tables()) {
    if (record.installed && sim::AcpiSignature(record.bytes) == "DMAR") {
      return true;
    }
  }
  return false;
}

// The host latency register sits at offset 0x5D30 of the block; the boot script records it at
// its physical address.
bool HostLatencyTouched(sim::Platform& platform, uint64_t programmed_base) {
  for (const sim::Access& access : platform.machine().log()) {
    if (access.kind == sim::AccessKind::kMmioWrite && access.address == programmed_base + 0x5D30) {
      return true;
    }
  }
  for (const sim::BootScriptRecord& record : platform.boot_script().records()) {
    if (record.address == programmed_base + 0x5D30) {
      return true;
    }
  }
  return false;
}

TEST(MchBar, NotEnabledIsNotTouched) {
  struct Case {
    const char* name;
    uint64_t mchbar;           // host-bridge 0x4C:0x48
    uint64_t programmed_base;  // where the old reading put the block
  };
  const Case cases[] = {
      {"base programmed, enable bit clear", 0xFED10000, 0xFED10000},
      {"a small value with the enable bit clear", 0x20, 0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Board board = sim::DefaultBoard();
    board.host_bridge.mchbar = c.mchbar;
    sim::Platform platform(board);
    ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
    EXPECT_EQ(GetSaCoreState()->MchBarBase, 0u);
    ASSERT_NE(GetSaCoreState()->SaNvsAreaProtocol.Area, nullptr);
    EXPECT_EQ(AreaDword(0x108), 0u) << "DMA-remapping unit 1 not present";
    EXPECT_EQ(AreaDword(0x110), 0u) << "DMA-remapping unit 2 not present";
    EXPECT_FALSE(DmarInstalled(platform)) << "no unit, no table";
    EXPECT_FALSE(HostLatencyTouched(platform, c.programmed_base));
    EXPECT_EQ(platform.machine().unclaimed_accesses(), 0u) << "nothing read where nothing decodes";
    EXPECT_TRUE(sim::test::Logged(kDebugWarn, {"MCHBAR", "not enabled", "EFI_NOT_FOUND"}))
        << sim::test::LogText();
    EXPECT_TRUE(sim::test::Logged(kDebugWarn, {"host latency", "EFI_NOT_FOUND"}))
        << sim::test::LogText();
  }
}

// An enabled block is found by its base field alone: the reserved bits 14:1 of 0x48 and the
// bits above 38 in 0x4C are not address bits.
TEST(MchBar, BaseIsTheBaseField) {
  struct Case {
    uint64_t mchbar;
    uint64_t base;
  };
  const Case cases[] = {
      {0xFED10001, 0xFED10000},
      {0x1FED10001, 0x1FED10000},
      {0xFED17FFF, 0xFED10000},
      {0xFFFFFF81FED10001, 0x1FED10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mchbar);
    sim::Board board = sim::DefaultBoard();
    board.host_bridge.mchbar = c.mchbar;
    sim::Platform platform(board);
    platform.RunEntryPoint();
    EXPECT_EQ(GetSaCoreState()->MchBarBase, c.base);
  }
}

}  // namespace
