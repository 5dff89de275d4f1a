// What the DMAR must not report: a remapping unit at register base 0, a table without any unit,
// a reserved region that ends before it starts; and the units' bases read from a
// memory-controller block above 4 GB. The operating system discards a table with either of the
// first three.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/acpi/dmar.h"
#include "driver/core/driver_state.h"
#include "driver/platform/debug_log.h"
#include "host/boot/platform.h"
#include "tests/support/dmar_fixtures.h"
#include "tests/support/log_lines.h"

namespace {

using sim::Board;
using sim::DmarInfo;
using sim::DmarStructureInfo;
using sim::Platform;
using sim::test::DmarBoard;
using sim::test::InstalledDmars;
using sim::test::Logged;
using sim::test::LogText;
using sim::test::RunDmar;

std::vector<uint64_t> UnitBases(const DmarInfo& info) {
  std::vector<uint64_t> bases;
  for (const DmarStructureInfo* unit : info.OfType(kDmarTypeDrhd)) {
    bases.push_back(unit->base);
  }
  return bases;
}

TEST(DmarUnits, UnitAtRegisterBaseZeroIsDroppedAndATableWithoutUnitsIsNotInstalled) {
  struct Case {
    const char* name;
    void (*change)(Board*, std::vector<uint8_t>* table);
    int runs;
    std::vector<uint64_t> bases;  // of the installed copy; empty: no table installed
    bool zero_base_logged;
  };
  const Case cases[] = {
      // A host bridge whose MCHBAR reads 0, as under virtual machines: both bases are 0.
      {"no memory-controller block, first run",
       [](Board* b, std::vector<uint8_t>*) { b->host_bridge.mchbar = 0; },
       1,
       {},
       true},
      {"no memory-controller block, second run",
       [](Board* b, std::vector<uint8_t>*) { b->host_bridge.mchbar = 0; },
       2,
       {},
       true},
      // The unit covering all other devices (Flags 1) was kept at base 0.
      {"other devices' unit at base 0, first run",
       [](Board* b, std::vector<uint8_t>*) { b->mchbar.default_dma_remap_base = 0; },
       1,
       {},
       true},
      {"other devices' unit at base 0, second run",
       [](Board* b, std::vector<uint8_t>*) { b->mchbar.default_dma_remap_base = 0; },
       2,
       {0xFED90000},
       true},
      {"IGD unit with Flags 1 at base 0",
       [](Board* b, std::vector<uint8_t>* t) {
         b->mchbar.gfx_dma_remap_base = 0;
         (*t)[48 + 4] = 1;
       },
       2,
       {0xFED91000},
       true},
      // A unit whose base register has its enable bit clear does not decode: it is not there,
      // as for base 0 (the old reading kept it at 0xFED90000).
      {"IGD unit not enabled, second run",
       [](Board* b, std::vector<uint8_t>*) { b->mchbar.gfx_dma_remap_base = 0xFED90000; },
       2,
       {0xFED91000},
       false},  // its one scope went first (no registers to serve it), and the unit with it
      // MCHBAR with its enable bit clear decodes nothing: both units are not there (the old
      // reading published both at 0xFFFFFFFE, from the all-ones of unclaimed memory).
      {"MCHBAR programmed but not enabled",
       [](Board* b, std::vector<uint8_t>*) { b->host_bridge.mchbar = 0xFED10000; },
       2,
       {},
       true},
      {"both units programmed, second run",
       [](Board*, std::vector<uint8_t>*) {},
       2,
       {0xFED90000, 0xFED91000},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board = DmarBoard();
    std::vector<uint8_t> table = sim::test::DmarTemplateBytes();
    c.change(&board, &table);
    sim::test::SetDmarSections(&board, {table});
    auto platform = RunDmar(board, c.runs);
    if (c.bases.empty()) {
      EXPECT_TRUE(InstalledDmars(*platform).empty());
      EXPECT_EQ(sim::test::DmarInstallCount(*platform), 0u);
      EXPECT_FALSE(GetDmarState()->DmarInstalled);
      EXPECT_TRUE(Logged(kDebugError, {"DMAR", "no remapping unit", "EFI_NOT_FOUND"})) << LogText();
    } else {
      EXPECT_EQ(UnitBases(sim::test::OnlyInstalledDmar(*platform)), c.bases);
    }
    EXPECT_EQ(Logged(kDebugWarn, {"register base 0"}), c.zero_base_logged) << LogText();
    EXPECT_TRUE(platform->dxe().Leaks().empty());
  }
}

TEST(DmarUnits, ARunThatLeavesNoUnitUninstallsTheEarlierCopy) {
  auto platform = RunDmar(DmarBoard(), 1);
  ASSERT_EQ(InstalledDmars(*platform).size(), 1u);
  // The memory-controller block loses both bases before the next run.
  platform->machine().mchbar().Write(0x5400, 4, 0);
  platform->machine().mchbar().Write(0x5410, 4, 0);
  UpdateDmarTable();
  EXPECT_TRUE(InstalledDmars(*platform).empty());
  EXPECT_FALSE(GetDmarState()->DmarInstalled);
  EXPECT_EQ(GetDmarState()->DmarTableKey, 0u);
  EXPECT_TRUE(platform->dxe().Leaks().empty());
}

// MCHBAR at 0x1FED10000: the units' bases come from 0x1FED15400 and 0x1FED15410, not from
// unclaimed memory at 0xFED15400.
TEST(DmarUnits, MemoryControllerBlockAbove4GbIsReadAtItsFullBase) {
  Board board = DmarBoard();
  board.host_bridge.mchbar = 0x1FED10001;
  board.mchbar.pkg_cstate_config_byte = 0x05;
  auto platform = RunDmar(board, 2);
  EXPECT_EQ(UnitBases(sim::test::OnlyInstalledDmar(*platform)),
            (std::vector<uint64_t>{0xFED90000, 0xFED91000}));
  const auto* area = reinterpret_cast<const uint8_t*>(GetSaCoreState()->SaNvsAreaProtocol.Area);
  ASSERT_NE(area, nullptr);
  uint32_t unit1;
  uint32_t unit2;
  std::memcpy(&unit1, area + 0x108, 4);
  std::memcpy(&unit2, area + 0x110, 4);
  EXPECT_EQ(unit1, 0xFED90000u);
  EXPECT_EQ(unit2, 0xFED91000u);
  EXPECT_EQ(area[0x00D], 0x05);
  EXPECT_EQ(platform->machine().unclaimed_accesses(), 0u);
}

// A region that ends before it starts goes with its scopes, as one with a limit of 0 does.
TEST(DmarRegions, RegionEndingBeforeItStartsIsDropped) {
  struct Case {
    const char* name;
    sim::MemoryRangeSpec usb;
    sim::MemoryRangeSpec other;
    size_t regions;
    uint32_t length;
    bool logged;
  };
  const Case cases[] = {
      // Rounded to pages: 0x3B000000..0x00001FFF.
      {"first region", {0x3B000007, 0x1000}, {0x3C000000, 0x3C3FFFFF}, 1, 112, true},
      {"third region", {0x3B000000, 0x3B0FFFFF}, {0x3C000000, 0x3BFFFFFF}, 1, 120, true},
      {"third region of one byte",
       {0x3B000000, 0x3B0FFFFF},
       {0x3C000000, 0x3C000000},
       2,
       152,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board = DmarBoard();
    board.policy.misc.rmrr_usb = c.usb;
    board.policy.misc.rmrr_other = c.other;
    auto platform = RunDmar(board, 1);
    DmarInfo info = sim::test::OnlyInstalledDmar(*platform);
    std::vector<const DmarStructureInfo*> regions = info.OfType(kDmarTypeRmrr);
    EXPECT_EQ(regions.size(), c.regions);
    for (const DmarStructureInfo* region : regions) {
      EXPECT_GE(region->limit, region->base);
    }
    EXPECT_EQ(info.length, c.length);
    EXPECT_EQ(Logged(kDebugWarn, {"ends before it starts"}), c.logged) << LogText();
  }
}

}  // namespace
