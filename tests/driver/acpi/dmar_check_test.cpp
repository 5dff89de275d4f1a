// The driver refuses to install a patched DMAR that says something untrue about the machine:
// units that share a register base or sit at an unaligned one, interrupt-remapping scopes
// without the flag. Nothing is installed then, and an earlier copy stays uninstalled. Each case
// builds a DMAR board whose inputs produce the fault.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "driver/acpi/dmar.h"
#include "driver/platform/debug_log.h"
#include "host/boot/platform.h"
#include "tests/support/dmar_fixtures.h"
#include "tests/support/log_lines.h"

namespace {

using sim::test::InstalledDmars;
using sim::test::Logged;
using sim::test::LogText;

TEST(DmarCheckBeforeInstall, ATableThatBreaksItsRulesIsNotInstalled) {
  struct Case {
    const char* name;
    std::function<void(sim::Board*)> change;
    const char* rule;  // the broken rule's text in the log
  };
  const Case cases[] = {
      {"both units at one register base",
       [](sim::Board* b) { b->mchbar.default_dma_remap_base = b->mchbar.gfx_dma_remap_base; },
       "two remapping units share one register base"},
      {"a unit base that is not 4 KB aligned",
       [](sim::Board* b) { b->mchbar.default_dma_remap_base = 0xFED91801; }, "not 4 KB aligned"},
      // Without the HOB the I/O APIC and HPET scopes stay as in the template; without interrupt
      // remapping the header does not get the flag that makes them mean anything.
      {"interrupt-remapping scopes without the flag",
       [](sim::Board* b) {
         b->sa_data_hob.interrupt_remap_support = 0;
         b->ioapic_hpet_hob.present = false;
       },
       "without the interrupt-remapping flag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Board board = sim::test::DmarBoard();
    c.change(&board);
    auto platform = sim::test::RunDmar(board, 2);
    // The second run's table (with the IGD's unit back) is refused; the first run's, where the
    // fault may not show yet, is uninstalled by it.
    EXPECT_TRUE(InstalledDmars(*platform).empty());
    EXPECT_FALSE(GetDmarState()->DmarInstalled);
    EXPECT_TRUE(Logged(kDebugError, {c.rule, "EFI_COMPROMISED_DATA"})) << LogText();
    EXPECT_TRUE(Logged(kDebugError, {"breaks its rules, not installed"})) << LogText();
    EXPECT_TRUE(platform->dxe().Leaks().empty());
  }
}

TEST(DmarCheckBeforeInstall, ARefusedRunLeavesTheEarlierCopyUninstalled) {
  auto platform = sim::test::RunDmar(sim::test::DmarBoard(), 1);
  ASSERT_EQ(InstalledDmars(*platform).size(), 1u);
  // The other devices' unit moves onto the IGD unit's registers before the next run.
  platform->machine().mchbar().Write(0x5410, 4, 0xFED90001);
  UpdateDmarTable();
  EXPECT_TRUE(InstalledDmars(*platform).empty());
  EXPECT_FALSE(GetDmarState()->DmarInstalled);
  EXPECT_EQ(GetDmarState()->DmarTableKey, 0u);
}

}  // namespace
