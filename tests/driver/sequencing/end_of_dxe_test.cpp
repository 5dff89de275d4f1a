// The End-of-DXE phase: which steps each callback runs on which board, seen in what the boot
// leaves behind (the OpRegions, the installed ACPI tables, the legacy BIOS calls).
#include <gtest/gtest.h>

#include "driver/acpi/dmar_layout.h"
#include "host/boot/platform_protocols.h"
#include "host/firmware/acpi_table_service.h"
#include "tools/report/dmar_decode.h"
#include "tests/support/graphics_fixture.h"

namespace {

using namespace graphics_test;

TEST(GraphicsEndOfDxe, IgdAbsentRunsOnlyTheDiscreteAndDmarSteps) {
  sim::Board board = sim::DefaultBoard();
  RemoveFunction(&board, {0, 2, 0});
  board.graphics.gop_version = u"1.0";
  sim::Platform platform(board);
  platform.Boot();
  EXPECT_TRUE(AllZero(OpRegion(), 0, 8192));
  EXPECT_TRUE(Graphics(platform).gop_version->languages().empty());
  EXPECT_NE(Dword(NvsArea(), 0x130), 0u);
  auto* tables = platform.protocols().acpi_tables();
  EXPECT_EQ(tables->Find("DMAR", "VEXILSA").size(), 1u);
}

// The DMAR copy installed at End of DXE on the default board has the IGD's remapping unit and
// its stolen-memory region: GMS 0x02 (64 MB) and GGMS 3 (8 MB) below TOLUD 0x80000000 give
// 0x7B800000..0x7FFFFFFF. The first copy had neither.
TEST(GraphicsEndOfDxe, SecondDmarCopyHasTheIgdUnitAndStolenMemory) {
  sim::Platform platform(sim::DefaultBoard());
  platform.Boot();
  const sim::AcpiTableService* tables = platform.protocols().acpi_tables();
  std::vector<const sim::AcpiTableRecord*> dmar;
  for (const sim::AcpiTableRecord& record : tables->tables()) {
    if (sim::AcpiSignature(record.bytes) == "DMAR") {
      dmar.push_back(&record);
    }
  }
  ASSERT_EQ(dmar.size(), 2u);
  EXPECT_FALSE(dmar[0]->installed);
  EXPECT_TRUE(dmar[1]->installed);
  auto igd_unit = [](const sim::DmarInfo& info) {
    for (const sim::DmarStructureInfo* drhd : info.OfType(kDmarTypeDrhd)) {
      for (const sim::DmarScopeInfo& scope : drhd->scopes) {
        if (scope.device == 2 && scope.function == 0) {
          return drhd;
        }
      }
    }
    return static_cast<const sim::DmarStructureInfo*>(nullptr);
  };
  auto stolen = [](const sim::DmarInfo& info) {
    for (const sim::DmarStructureInfo* rmrr : info.OfType(kDmarTypeRmrr)) {
      if (rmrr->base == 0x7B800000 && rmrr->limit == 0x7FFFFFFF) {
        return rmrr;
      }
    }
    return static_cast<const sim::DmarStructureInfo*>(nullptr);
  };
  sim::DmarInfo first = sim::DecodeDmar(dmar[0]->bytes);
  sim::DmarInfo second = sim::DecodeDmar(dmar[1]->bytes);
  ASSERT_TRUE(first.valid && second.valid);
  EXPECT_EQ(igd_unit(first), nullptr);
  EXPECT_EQ(stolen(first), nullptr);
  const sim::DmarStructureInfo* unit = igd_unit(second);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->base, 0xFED90000u);
  const sim::DmarStructureInfo* region = stolen(second);
  ASSERT_NE(region, nullptr);
  ASSERT_EQ(region->scopes.size(), 1u);
  EXPECT_EQ(region->scopes[0].device, 2);
  EXPECT_EQ(second.length, first.length + 24 + 32);
}

TEST(SgEndOfDxe, ModeTwoWithRecordZeroLoadsTheSsdtAndRunsTheRom) {
  struct Case {
    uint32_t sg_mode;
    uint8_t enable0;
    bool runs;
  };
  const Case cases[] = {{2, 1, true}, {2, 0, false}, {1, 1, false}, {0x102, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "SgMode " << c.sg_mode << ", Enable " << int(c.enable0));
    sim::Platform platform(SgModeBoard(c.sg_mode, c.enable0));
    platform.Boot();
    EXPECT_EQ(platform.protocols().acpi_tables()->Find("SSDT", "SgPeg").size(), c.runs ? 1u : 0u);
    EXPECT_EQ(FarCalls(platform).size(), c.runs ? 1u : 0u);
    EXPECT_EQ(Byte(NvsArea(), 0x88), static_cast<uint8_t>(c.sg_mode));
    EXPECT_EQ(Byte(NvsArea(), 0x8A), c.enable0);
  }
}

}  // namespace
