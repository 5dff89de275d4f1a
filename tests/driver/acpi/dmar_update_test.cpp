// The DMAR table as UpdateDmarTable installs it: header, register bases, ranges, device scopes,
// the first and later runs, and the conditions under which nothing changes. Each case builds a
// board, runs the entry point (PCI enumeration is never signalled, so the test owns the runs)
// and reads the installed copy back through the ACPI table service.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "driver/acpi/dmar.h"
#include "driver/core/policy.h"
#include "driver/platform/debug_log.h"
#include "host/boot/platform.h"
#include "host/boot/platform_protocols.h"
#include "host/firmware/acpi_table_service.h"
#include "tests/support/dmar_fixtures.h"
#include "tests/support/log_lines.h"

namespace {

using sim::Board;
using sim::DmarInfo;
using sim::DmarStructureInfo;
using sim::Platform;
using sim::test::DmarBoard;
using sim::test::InstalledDmars;
using sim::test::OnlyInstalledDmar;
using sim::test::RunDmar;
using sim::test::ScopeLocations;

// DMAR remapping structure types.
constexpr uint16_t kStructureDrhd = 0;
constexpr uint16_t kStructureRmrr = 1;

using Locations = std::vector<std::pair<int, int>>;

// Finds a region by the device and function of one of its scopes instead of by position, because
// positions shift when earlier structures are dropped. The bus is not compared. The first match
// wins, and nullptr means no region lists the function, which the tests use as proof that the
// region was dropped. The result is a bare pointer, so the callers keep the decoded table in a
// local while they use it.
const DmarStructureInfo* FindRmrrWithScope(const DmarInfo& info, int device, int function) {
  for (const DmarStructureInfo* rmrr : info.OfType(kStructureRmrr)) {
    for (const sim::DmarScopeInfo& scope : rmrr->scopes) {
      if (scope.device == device && scope.function == function) {
        return rmrr;
      }
    }
  }
  return nullptr;
}

// Tells the IGD's unit from the include-all unit by its Flags byte: the first unit whose flags
// differ from 1 is taken. This works while the template's first unit has Flags 0; a case that sets
// that byte to 1 has to pick the unit by position.
const DmarStructureInfo* IgdUnit(const DmarInfo& info) {
  for (const DmarStructureInfo* drhd : info.OfType(kStructureDrhd)) {
    if (drhd->flags != 1) {
      return drhd;
    }
  }
  return nullptr;
}

// Lengths add up from the parts: a 48-byte header, the include-all unit with two scopes (16 + 2 x
// 8 = 32), the USB region (24 + 2 x 8 = 40) and the 0/22/7 region (24 + 8 = 32) make 152. The
// second run adds the IGD's unit (16 + 8 = 24) and its stolen-memory region (24 + 8 = 32), which
// makes 208.
TEST(DmarUpdate, FirstAndSecondRunWithTheIgdPresent) {
  auto platform = RunDmar(DmarBoard(), 1);
  DmarInfo first = OnlyInstalledDmar(*platform);
  // First run: neither the IGD's unit nor its stolen-memory region; everything else kept.
  EXPECT_EQ(first.length, 152u);
  // Fatal on a mismatch, because the checks below index the structures.
  ASSERT_EQ(first.structures.size(), 3u);
  EXPECT_EQ(first.structures[0].type, kStructureDrhd);
  EXPECT_EQ(first.structures[0].flags, 1);
  EXPECT_EQ(first.structures[0].base, 0xFED91000u);
  // Offset 48 is directly behind the header. In the template the IGD's 24-byte unit sits there and
  // this unit starts at 72, so the offset shows that the rest of the table moved up over the
  // dropped unit.
  EXPECT_EQ(first.structures[0].offset, 48u);
  EXPECT_EQ(ScopeLocations(first.structures[1]), (Locations{{20, 0}, {20, 1}}));
  EXPECT_EQ(first.structures[1].base, 0x3B000000u);
  EXPECT_EQ(first.structures[1].limit, 0x3B0FFFFFu);
  EXPECT_EQ(ScopeLocations(first.structures[2]), (Locations{{22, 7}}));
  EXPECT_EQ(first.structures[2].base, 0x3C000000u);
  EXPECT_EQ(first.structures[2].limit, 0x3C3FFFFFu);

  // Runs again on the same platform, so the driver state left by the first run is what lets the
  // IGD's structures through this time.
  UpdateDmarTable();
  DmarInfo second = OnlyInstalledDmar(*platform);
  EXPECT_EQ(second.length, 208u);
  ASSERT_EQ(second.structures.size(), 5u);
  const DmarStructureInfo& igd_unit = second.structures[0];
  EXPECT_EQ(igd_unit.type, kStructureDrhd);
  EXPECT_EQ(igd_unit.base, 0xFED90000u);
  EXPECT_EQ(ScopeLocations(igd_unit), (Locations{{2, 0}}));
  const DmarStructureInfo* stolen = FindRmrrWithScope(second, 2, 0);
  ASSERT_NE(stolen, nullptr);
  EXPECT_EQ(stolen->base, 0x7B800000u);
  EXPECT_EQ(stolen->limit, 0x7FFFFFFFu);
  // The first copy was replaced, and no section buffer was left behind.
  EXPECT_EQ(sim::test::DmarInstallCount(*platform), 2u);
  EXPECT_TRUE(platform->dxe().Leaks().empty());
}

// The IGD's unit and its stolen-memory region are decided separately. Starting from 208 bytes, a
// unit without a register base costs 24 and leaves the region, giving 184. An include-all unit on
// the first run loses its scope but keeps its 16-byte fixed part, so the usual 152 becomes 168.
TEST(DmarUpdate, IgdScopesByRunPresenceAndUnitFlags) {
  struct Case {
    const char* name;
    bool igd_present;
    // Raw register value: bit 0 is the enable bit, so 0xFED90001 is an enabled unit at 0xFED90000.
    uint32_t gfx_dma_remap_base;
    uint8_t drhd_a_flags;
    int runs;
    bool unit_expected;
    // Compared when the unit is expected and found; an include-all unit may stay in the table with
    // no scopes at all.
    size_t unit_scopes;
    bool stolen_region_expected;
    uint32_t length;
  };
  const Case cases[] = {
      {"present, first run", true, 0xFED90001, 0, 1, false, 0, false, 152},
      {"present, second run", true, 0xFED90001, 0, 2, true, 1, true, 208},
      {"present, third run", true, 0xFED90001, 0, 3, true, 1, true, 208},
      {"absent, first run", false, 0xFED90001, 0, 1, false, 0, false, 152},
      {"absent, second run", false, 0xFED90001, 0, 2, false, 0, false, 152},
      {"unit base 0, second run", true, 0, 0, 2, false, 0, true, 184},
      {"include-all unit, first run", true, 0xFED90001, 1, 1, true, 0, false, 168},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board = DmarBoard();
    if (!c.igd_present) {
      // Bus 0, device 2, function 0 is the IGD. With the function gone, the second run drops its
      // structures just as the first one does.
      sim::test::RemoveFunction(&board, {0, 2, 0});
    }
    board.mchbar.gfx_dma_remap_base = c.gfx_dma_remap_base;
    std::vector<uint8_t> table = sim::test::DmarTemplateBytes();
    // The first unit begins right after the 48-byte header, and its Flags byte follows the 2-byte
    // type and the 2-byte length.
    table[48 + 4] = c.drhd_a_flags;
    sim::test::SetDmarSections(&board, {table});
    auto platform = RunDmar(board, c.runs);
    DmarInfo info = OnlyInstalledDmar(*platform);
    EXPECT_EQ(info.length, c.length);
    // With Flags 1 on both units, IgdUnit would find neither, so that case takes the first
    // structure, and the offset check below confirms that it is the template's first unit.
    const DmarStructureInfo* unit = c.drhd_a_flags == 1 ? &info.structures.at(0) : IgdUnit(info);
    EXPECT_EQ(unit != nullptr, c.unit_expected);
    if (unit != nullptr && c.unit_expected) {
      EXPECT_EQ(unit->offset, 48u);
      EXPECT_EQ(unit->scopes.size(), c.unit_scopes);
    }
    EXPECT_EQ(FindRmrrWithScope(info, 2, 0) != nullptr, c.stolen_region_expected);
  }
}

// The range ends one byte below TOLUD and starts below it by the sum of both sizes. GMS is the
// high byte of the graphics control value and GGMS is bits 7:6. For 0x02C0 these are 2 and 3, so
// 64 MB + 8 MB = 0x04800000, and 0x80000000 - 0x04800000 = 0x7B800000. GMS counts in units of 32
// MB, but from 0xF0 up in steps of 4 MB starting at 4 MB.
TEST(DmarUpdate, StolenMemoryRangeFromGraphicsControlAndTolud) {
  struct Case {
    uint16_t graphics_control;
    // Bit 0 is a lock bit and not part of the address; left in, it would move both ends of the
    // range by one byte.
    uint32_t tolud;
    uint64_t base;
    uint64_t limit;
  };
  const Case cases[] = {
      // GMS 0x02 (64 MB), GGMS 3 (8 MB), TOLUD with its lock bit set.
      {0x02C0, 0x80000001, 0x7B800000, 0x7FFFFFFF},
      // GMS 0xF0: 4 MB; GGMS 0: 1 MB.
      {0xF000, 0x80000000, 0x7FB00000, 0x7FFFFFFF},
      // GMS 0xF1: 8 MB; GGMS 1: 2 MB.
      {0xF140, 0x80000000, 0x7F600000, 0x7FFFFFFF},
      // GMS 0x10 (512 MB), GGMS 2 (4 MB).
      {0x1080, 0xC0000000, 0x9FC00000, 0xBFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "graphics control 0x" << std::hex << c.graphics_control);
    Board board = DmarBoard();
    board.host_bridge.graphics_control = c.graphics_control;
    board.host_bridge.tolud = c.tolud;
    // Two runs are needed, because the first one drops the IGD's region whatever its range is.
    auto platform = RunDmar(board, 2);
    DmarInfo info = OnlyInstalledDmar(*platform);
    const DmarStructureInfo* stolen = FindRmrrWithScope(info, 2, 0);
    ASSERT_NE(stolen, nullptr);
    EXPECT_EQ(stolen->base, c.base);
    EXPECT_EQ(stolen->limit, c.limit);
  }
}

// Stolen memory that does not fit below TOLUD describes no memory the device owns: the range is
// not published, RMRR 2 goes, and the rest of the table stays. In 32 bits the first wraps to
// 0xFD800000..0x101FFFFFF and the second counts 4 GB of data memory as 0. Such a machine has no
// low DRAM left to boot from, so the registers change after a first run, and the template is
// patched again under them.
TEST(DmarUpdate, StolenMemoryThatDoesNotFitBelowToludIsNotPublished) {
  struct Case {
    const char* name;
    uint16_t graphics_control;
    uint32_t tolud;
    bool published;
  };
  const Case cases[] = {
      {"64 MB and 8 MB below a 2 GB TOLUD", 0x02C0, 0x80000001, true},
      // GMS 0x02 (64 MB) and GGMS 3 (8 MB) are 72 MB, more than the 32 MB below TOLUD.
      {"72 MB below a 32 MB TOLUD", 0x02C0, 0x02000001, false},
      // GMS 0x80: 0x80 x 32 MB = 4 GB, plus 8 MB of GTT memory.
      {"4 GB of data memory", 0x80C0, 0x80000001, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Booting with the usual registers also gives the driver a working platform before the values
    // below are written.
    auto platform = RunDmar(DmarBoard(), 1);  // the one-shot IGD drops are spent
    sim::ConfigSpace& host_bridge = platform->machine().FindFunction({0, 0, 0})->config();
    // Offset 0x50 of the host bridge holds the graphics control word and 0xBC holds TOLUD, the two
    // inputs of the stolen-memory range.
    host_bridge.Set16(0x50, c.graphics_control);
    host_bridge.Set32(0xBC, c.tolud);
    std::vector<uint8_t> table = sim::test::DmarTemplateBytes();
    // Patches a private copy of the template directly, so the outcome is read from this buffer and
    // not from the ACPI table service.
    ASSERT_EQ(PatchDmar(table.data(), table.size()), EFI_SUCCESS);
    uint32_t length;
    // Dropping structures shortens the table inside its buffer. The Length field at offset 4 of
    // the ACPI header gives the new size, and the buffer is cut to it so that no leftover bytes
    // are decoded.
    std::memcpy(&length, table.data() + 4, 4);
    table.resize(length);
    DmarInfo info = sim::DecodeDmar(table);
    ASSERT_TRUE(info.valid) << info.error;
    EXPECT_EQ(FindRmrrWithScope(info, 2, 0) != nullptr, c.published);
    for (const DmarStructureInfo* region : info.OfType(kDmarTypeRmrr)) {
      // Base and limit are 64-bit fields, so a sum that carried past 32 bits would show up here as
      // a limit above 4 GB.
      EXPECT_LE(region->limit, 0xFFFFFFFFu) << "no region reaches above 4 GB";
      EXPECT_LE(region->base, region->limit);
    }
    // The USB and 0/22/7 regions stay in each case; the stolen-memory region is the third.
    EXPECT_EQ(info.OfType(kDmarTypeRmrr).size(), c.published ? 3u : 2u);
    EXPECT_EQ(sim::test::Logged(kDebugWarn, {"stolen memory", "TOLUD"}), !c.published)
        << sim::test::LogText();
  }
}

// The base is rounded down to a 4 KB page and the limit up to the last byte of its page:
// 0x12345678 becomes 0x12345000 and 0x1234ABCD becomes 0x1234AFFF. A limit that is already the
// first byte of a page, such as 0x3B001000, still takes in that whole page and becomes 0x3B001FFF.
TEST(DmarUpdate, UsbRangeRoundedToPagesAndDroppedWithoutLimit) {
  struct Case {
    sim::MemoryRangeSpec range;
    bool kept;
    uint64_t base;
    uint64_t limit;
  };
  const Case cases[] = {
      {{0x12345678, 0x1234ABCD}, true, 0x12345000, 0x1234AFFF},
      {{0x3B000000, 0x3B0FFFFF}, true, 0x3B000000, 0x3B0FFFFF},
      {{0x3B000800, 0x3B001000}, true, 0x3B000000, 0x3B001FFF},
      // A limit of 0 removes every scope and so the whole structure.
      {{0x12345678, 0}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit 0x" << std::hex << c.range.limit);
    Board board = DmarBoard();
    board.policy.misc.rmrr_usb = c.range;
    auto platform = RunDmar(board);
    DmarInfo info = OnlyInstalledDmar(*platform);
    const DmarStructureInfo* usb = FindRmrrWithScope(info, 20, 0);
    EXPECT_EQ(usb != nullptr, c.kept);
    if (usb != nullptr) {
      EXPECT_EQ(usb->base, c.base);
      EXPECT_EQ(usb->limit, c.limit);
    }
    // Losing the region costs its 24-byte fixed part and both 8-byte scopes: 152 - 40 = 112.
    EXPECT_EQ(info.length, c.kept ? 152u : 112u);
  }
}

// Without the policy block neither the USB region nor the 0/22/7 region has a range, and a first
// run also leaves out the stolen-memory region. What remains is the 48-byte header and the 32-byte
// include-all unit, enough for the table to be installed.
TEST(DmarUpdate, MissingMiscConfigDropsBothPlatformRanges) {
  Board board = DmarBoard();
  board.policy.misc.present = false;
  auto platform = RunDmar(board);
  DmarInfo info = OnlyInstalledDmar(*platform);
  EXPECT_TRUE(info.OfType(kStructureRmrr).empty());
  EXPECT_EQ(info.length, 48u + 32u);
}

// An absent function takes its 8-byte scope with it, so 152 becomes 144. When both are absent, the
// region's 24-byte fixed part goes too, and the length falls to 112 instead of 136.
TEST(DmarUpdate, AbsentFunctionsOfTheUsbRegion) {
  struct Case {
    bool host_present;    // 0/20/0
    bool device_present;  // 0/20/1
    Locations scopes;
    uint32_t length;
  };
  const Case cases[] = {
      {true, true, {{20, 0}, {20, 1}}, 152},
      {true, false, {{20, 0}}, 144},
      {false, true, {{20, 1}}, 144},
      {false, false, {}, 112},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.host_present << c.device_present);
    Board board = DmarBoard();
    if (!c.host_present) {
      sim::test::RemoveFunction(&board, {0, 20, 0});
    }
    if (!c.device_present) {
      sim::test::RemoveFunction(&board, {0, 20, 1});
    }
    auto platform = RunDmar(board);
    DmarInfo info = OnlyInstalledDmar(*platform);
    EXPECT_EQ(info.length, c.length);
    std::vector<const DmarStructureInfo*> rmrrs = info.OfType(kStructureRmrr);
    // The USB region comes first among the regions as long as one of its scopes is left; after
    // that the front entry is the 0/22/7 region.
    const DmarStructureInfo* usb = rmrrs.empty() ? nullptr : rmrrs.front();
    if (c.scopes.empty()) {
      // Only the 0/22/7 region is left, right after the include-all unit.
      ASSERT_EQ(rmrrs.size(), 1u);
      EXPECT_EQ(ScopeLocations(*usb), (Locations{{22, 7}}));
      // 48 bytes of header plus 32 bytes of include-all unit: the gap left by the USB region is
      // closed.
      EXPECT_EQ(usb->offset, 80u);
      continue;
    }
    ASSERT_EQ(rmrrs.size(), 2u);
    EXPECT_EQ(ScopeLocations(*usb), c.scopes);
    // The structure's own length must shrink with its scopes, since a reader of the table uses it
    // to step to the next structure.
    EXPECT_EQ(usb->length, 24u + 8u * c.scopes.size());
    // The structure after it moved down with it.
    EXPECT_EQ(rmrrs[1]->offset, usb->offset + usb->length);
  }
}

// Scope type 3 is an I/O APIC and type 4 an HPET. With remapping on, the HOB supplies their bus,
// device and function; without the HOB the template's values stay. With remapping off both scopes
// go, and the unit survives just if its include-all flag gives it something to cover.
TEST(DmarUpdate, InterruptRemappingScopesOfTheIncludeAllUnit) {
  struct Case {
    const char* name;
    uint8_t interrupt_remap_support;
    bool hob_present;
    uint8_t unit_flags;
    bool unit_expected;
    std::vector<sim::DmarScopeInfo> scopes;  // type, length, enumeration ID, bus, device, fn
  };
  const Case cases[] = {
      {"remapping on",
       1,
       true,
       1,
       true,
       {{3, 8, 0x0B, 0xF0, 0x1E, 5}, {4, 8, 0x00, 0x07, 0x1D, 3}}},
      {"remapping on, no HOB: template scopes",
       1,
       false,
       1,
       true,
       {{3, 8, 0x02, 0xF0, 0x1F, 0}, {4, 8, 0x00, 0x00, 0x1F, 0}}},
      {"remapping off: unit kept without scopes", 0, true, 1, true, {}},
      {"remapping off, unit not include-all: dropped, and no table without a unit",
       0,
       true,
       0,
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board = DmarBoard();
    board.sa_data_hob.interrupt_remap_support = c.interrupt_remap_support;
    board.ioapic_hpet_hob.present = c.hob_present;
    // Both locations differ from the template's (0x1F, 0), so a scope that was not patched cannot
    // pass for a patched one.
    board.ioapic_hpet_hob.ioapic = {0xF0, 0x1E, 5};
    board.ioapic_hpet_hob.hpet = {0x07, 0x1D, 3};
    std::vector<uint8_t> table = sim::test::DmarTemplateBytes();
    // The second unit starts at 72, after the 48-byte header and the first unit's 24 bytes; Flags
    // is at offset 4 within it.
    table[72 + 4] = c.unit_flags;
    sim::test::SetDmarSections(&board, {table});
    auto platform = RunDmar(board);
    if (!c.unit_expected) {
      // The first run drops the IGD's unit too: nothing is left to report.
      EXPECT_TRUE(InstalledDmars(*platform).empty());
      continue;
    }
    DmarInfo info = OnlyInstalledDmar(*platform);
    std::vector<const DmarStructureInfo*> units = info.OfType(kStructureDrhd);
    ASSERT_EQ(units.size(), 1u);
    // Bit 0 of the header flags announces interrupt remapping and has to agree with the setting
    // that decides the scopes.
    EXPECT_EQ(info.flags & 1, c.interrupt_remap_support != 0 ? 1 : 0);
    const DmarStructureInfo& unit = *units[0];
    EXPECT_EQ(unit.length, 16u + 8u * c.scopes.size());
    // Fatal on a mismatch, because the loop indexes both lists by the expected count.
    ASSERT_EQ(unit.scopes.size(), c.scopes.size());
    for (size_t i = 0; i < c.scopes.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(unit.scopes[i].type, c.scopes[i].type);
      EXPECT_EQ(unit.scopes[i].enumeration_id, c.scopes[i].enumeration_id);
      EXPECT_EQ(unit.scopes[i].start_bus, c.scopes[i].start_bus);
      EXPECT_EQ(unit.scopes[i].device, c.scopes[i].device);
      EXPECT_EQ(unit.scopes[i].function, c.scopes[i].function);
    }
  }
}

// The three low header flags follow different rules. Bit 1 (x2APIC opt-out) is rewritten: template
// 0x02 with the setting at 0 gives 0x00. Bits 0 and 2 are added but not cleared: template 0x05
// with all settings at 0 stays 0x05. For the two opt settings a value of 2 does not count as on,
// so {1, 2, 2} gives 0x01. The upper bits pass through: 0xF8 becomes 0xFB.
TEST(DmarUpdate, HeaderFlagsAndOemFields) {
  struct Case {
    uint8_t interrupt_remap_support;
    uint8_t x2apic_opt_out;
    uint8_t dma_control_opt_in;
    uint8_t template_flags;
    uint8_t flags;
  };
  const Case cases[] = {
      {1, 0, 0, 0x00, 0x01}, {0, 1, 1, 0x00, 0x06}, {0, 0, 0, 0x02, 0x00},
      {0, 0, 0, 0x05, 0x05}, {1, 2, 2, 0x00, 0x01}, {1, 1, 0, 0xF8, 0xFB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "template flags " << int{c.template_flags});
    Board board = DmarBoard();
    board.sa_data_hob.interrupt_remap_support = c.interrupt_remap_support;
    board.sa_data_hob.x2apic_opt_out = c.x2apic_opt_out;
    board.sa_data_hob.dma_control_opt_in = c.dma_control_opt_in;
    std::vector<uint8_t> table = sim::test::DmarTemplateBytes();
    // Offset 37 is the DMAR flags byte, after the 36-byte ACPI header and the host address width.
    table[37] = c.template_flags;
    sim::test::SetDmarSections(&board, {table});
    auto platform = RunDmar(board);
    DmarInfo info = OnlyInstalledDmar(*platform);
    EXPECT_EQ(info.flags, c.flags);
    // The OEM ID field is six bytes wide, so the trailing space belongs to the value.
    EXPECT_EQ(info.oem_id, "VEXIL ");
    EXPECT_EQ(info.oem_table_id, 0x2052414D44584556ULL);
    EXPECT_EQ(info.oem_revision, 2u);
    EXPECT_EQ(info.creator_id, "VEXL");
    EXPECT_EQ(info.creator_revision, 0x01000013u);
    EXPECT_EQ(info.host_address_width, 0x26);
  }
}

// The table ID normally comes from the PCD service, as HeaderFlagsAndOemFields shows. When the
// service is absent, the run still installs the table and leaves the eight bytes at offset 16 as
// the template has them.
TEST(DmarUpdate, WithoutThePcdServiceTheTemplateTableIdStays) {
  Board board = DmarBoard();
  board.protocols.pcd_oem_table_id.reset();
  auto platform = RunDmar(board);
  uint64_t template_id;
  // The temporary vector lives until the end of this statement, so its data is still there for the
  // copy.
  std::memcpy(&template_id, sim::test::DmarTemplateBytes().data() + 16, 8);
  EXPECT_EQ(OnlyInstalledDmar(*platform).oem_table_id, template_id);
}

// Each case takes away one precondition from a board that otherwise installs a table. Two runs
// show that a later run does not install one either, and the install count of 0 rules out a table
// that was installed and then removed.
TEST(DmarUpdate, NothingIsInstalledWhenRemappingIsOffOrUnavailable) {
  struct Case {
    const char* name;
    void (*change)(Board*);
  };
  const Case cases[] = {
      {"DmaRemapDisable", [](Board* b) { b->sa_data_hob.dma_remap_disable = 1; }},
      {"no remapping in the processor", [](Board* b) { b->host_bridge.capabilities_a = 1u << 23; }},
      {"no SaDataHob", [](Board* b) { b->sa_data_hob.present = false; }},
      {"no ACPI table service", [](Board* b) { b->protocols.acpi_table = false; }},
      {"no firmware volume", [](Board* b) { b->firmware_volumes.clear(); }},
      {"no DMAR file", [](Board* b) { b->firmware_volumes[0].files.clear(); }},
      {"a section of another table",
       [](Board* b) {
         std::vector<uint8_t> other = sim::test::DmarTemplateBytes();
         // Overwrites just the signature. The rest is still a well-formed DMAR, so the signature
         // alone must make the driver pass the section over.
         std::memcpy(other.data(), "SSDT", 4);
         sim::test::SetDmarSections(b, {other});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board = DmarBoard();
    c.change(&board);
    auto platform = RunDmar(board, 2);
    EXPECT_TRUE(InstalledDmars(*platform).empty());
    EXPECT_EQ(sim::test::DmarInstallCount(*platform), 0u);
    EXPECT_FALSE(GetDmarState()->DmarInstalled);
    EXPECT_TRUE(platform->dxe().Leaks().empty());
  }
}

// A run that finds remapping disabled stops before it touches the installed table. This differs
// from a run that finds no template or is left without a unit, which uninstalls the earlier copy.
TEST(DmarUpdate, DisabledLaterRunLeavesTheEarlierCopy) {
  auto platform = RunDmar(DmarBoard(), 1);
  ASSERT_EQ(InstalledDmars(*platform).size(), 1u);
  // The HOB now says remapping is disabled: the next run changes nothing.
  static_cast<uint8_t*>(platform->sa_data_hob())[kSaDataHobDmaRemapDisable] = 1;
  UpdateDmarTable();
  EXPECT_EQ(InstalledDmars(*platform).size(), 1u);
  // An unchanged count shows that the copy was left in place, not removed and installed again.
  EXPECT_EQ(sim::test::DmarInstallCount(*platform), 1u);
}

TEST(DmarUpdate, MissingTemplateUninstallsTheEarlierCopy) {
  // A board without the DMAR file, whose earlier copy (installed here on the driver's behalf)
  // must go when the run finds no template.
  Board board = DmarBoard();
  // Changing one bit of the file's GUID hides it from the driver's lookup while the firmware
  // volume and its sections stay as they were.
  board.firmware_volumes[0].files[0].guid.Data1 ^= 1;
  auto platform = std::make_unique<Platform>(board);
  platform->RunEntryPoint();
  sim::AcpiTableService* service = platform->protocols().acpi_tables();
  std::vector<uint8_t> earlier = sim::test::DmarTemplateBytes();
  UINTN key = 0;
  ASSERT_EQ(service->InstallTable(earlier.data(), earlier.size(), &key), EFI_SUCCESS);
  // Hands the driver the key as if its own run had installed the table; the driver uninstalls by
  // this key, so both fields must be set before the run.
  gDmar.DmarInstalled = TRUE;
  gDmar.DmarTableKey = key;
  UpdateDmarTable();
  EXPECT_TRUE(InstalledDmars(*platform).empty());
  EXPECT_FALSE(GetDmarState()->DmarInstalled);
  EXPECT_EQ(GetDmarState()->DmarTableKey, 0u);
}

// Zero runs means the platform is up but no table has been installed yet, so the failure can be
// set up to hit the first installation. The flag and the key must stay clear, or a later run would
// try to uninstall a table that does not exist, and the section buffer must be freed on this path
// too.
TEST(DmarUpdate, FailedInstallationIsNotTakenForAnInstalledCopy) {
  auto platform = RunDmar(DmarBoard(), 0);
  platform->protocols().acpi_tables()->FailInstallFrom(1, EFI_OUT_OF_RESOURCES);
  UpdateDmarTable();
  EXPECT_FALSE(GetDmarState()->DmarInstalled);
  EXPECT_EQ(GetDmarState()->DmarTableKey, 0u);
  EXPECT_TRUE(platform->dxe().Leaks().empty());
}

// The last usable section wins, not simply the last one: an unusable section neither replaces a
// template before it nor hides one after it. The leak check covers the buffers of the sections
// that were passed over.
TEST(DmarUpdate, LastFittingDmarSectionOfTheFileIsInstalled) {
  std::vector<uint8_t> first = sim::test::DmarTemplateBytes();
  std::vector<uint8_t> second = first;
  // Offset 36 is the host address width, the first byte after the common ACPI header.
  second[36] = 0x2F;  // a wider host address, to tell the copies apart
  std::vector<uint8_t> unusable = first;
  // Cuts the section to 200 bytes while its header still states 208, so the table claims more than
  // the section holds.
  unusable.resize(200);
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> sections;
    uint8_t host_address_width;
  };
  const Case cases[] = {
      {"two templates: the second", {first, second}, 0x2F},
      {"an unusable section after a template", {first, unusable}, 0x26},
      {"an unusable section before a template", {unusable, second}, 0x2F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board = DmarBoard();
    sim::test::SetDmarSections(&board, c.sections);
    auto platform = RunDmar(board);
    EXPECT_EQ(OnlyInstalledDmar(*platform).host_address_width, c.host_address_width);
    EXPECT_TRUE(platform->dxe().Leaks().empty());
  }
}

// The special treatment of the IGD belongs to a run, not to a section. If patching the first of
// the two templates used it up, the second one would come out of the same run at 208 bytes instead
// of 152.
TEST(DmarUpdate, SupersededSectionsDoNotUseUpTheFirstRun) {
  // With two templates in the file, the installed first copy still lacks the IGD's scopes and
  // the second copy has them.
  Board board = DmarBoard();
  std::vector<uint8_t> table = sim::test::DmarTemplateBytes();
  sim::test::SetDmarSections(&board, {table, table});
  auto platform = RunDmar(board, 1);
  EXPECT_EQ(OnlyInstalledDmar(*platform).length, 152u);
  UpdateDmarTable();
  EXPECT_EQ(OnlyInstalledDmar(*platform).length, 208u);
  EXPECT_TRUE(platform->dxe().Leaks().empty());
}

}  // namespace
