// The semantic DMAR check on tables built from the table format: a sound table keeps every
// rule, and each broken rule is named, once, at the structure that breaks it; and every sample
// board's installed DMAR keeps them all.
#include "tools/report/dmar_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "host/board/board_loader.h"
#include "host/boot/platform.h"
#include "host/boot/platform_protocols.h"
#include "host/firmware/acpi_table_service.h"
#include "tests/support/dmar_bytes.h"

namespace {

using namespace sim::test::dmar_bytes;

// The machine of the cases: 0/2/0 and 0/20/0 answer; the scope rules keep 0/22/7 whatever.
sim::DmarCheckMachine CaseMachine() {
  sim::DmarCheckMachine machine;
  // Function 0 alone answers at devices 2 and 20, so a scope naming 0/20/1 is absent by this rule
  // and no second machine is needed for that case.
  machine.function_present = [](uint8_t bus, uint8_t device, uint8_t function) {
    return bus == 0 && function == 0 && (device == 2 || device == 20);
  };
  machine.kept_when_absent = [](uint8_t device, uint8_t function) {
    return device == 22 && function == 7;
  };
  return machine;
}

// The structures stay apart until Table joins them, so a case can damage one and still get a
// matching header length and checksum. A case that changes a structure's size moves the ones
// behind it, and with them the offsets it must expect.
struct Parts {
  uint8_t flags = 0x01;  // interrupt remapping
  Bytes igd_unit = Drhd(0, 0, 0xFED90000, {Scope(1, 0, 0, 2, 0)});
  // The I/O APIC scope sits on bus 0xF0 and neither scope is a PCI endpoint or bridge, so presence
  // on the machine is not asked for either of them.
  Bytes other_unit = Drhd(1, 0, 0xFED91000, {Scope(3, 2, 0xF0, 0x1F, 0), Scope(4, 0, 0, 0x1F, 0)});
  Bytes region = Rmrr(0, 0x3B000000, 0x3B0FFFFF, {Scope(1, 0, 0, 20, 0)});
};

// Header at 0, IGD unit at 48, the all-devices unit at 72, the region at 104.
Bytes Table(const Parts& p) {
  Bytes t = Header();
  t[37] = p.flags;
  Append(&t, p.igd_unit);
  Append(&t, p.other_unit);
  Append(&t, p.region);
  Seal(&t);
  return t;
}

// Reduces each finding to "rule@offset", such as "rmrr-range@104". A multiset keeps repeats, so a
// rule reported twice at one structure does not pass for a single report.
std::multiset<std::string> Rules(const std::vector<sim::DmarRuleBroken>& broken) {
  std::multiset<std::string> rules;
  for (const sim::DmarRuleBroken& b : broken) {
    rules.insert(b.rule + "@" + std::to_string(b.offset));
    EXPECT_FALSE(b.text.empty());
  }
  return rules;
}

// Each case starts from fresh, sound parts and makes one change, and the whole set of findings
// must match. This also proves that one fault does not set off reports of other rules, for example
// that an unreadable scope is not counted as a missing one.
TEST(DmarCheck, EachBrokenRuleIsNamedAtItsStructure) {
  struct Case {
    const char* name;
    std::function<void(Parts*)> change;
    std::function<void(Bytes*)> after_seal;  // changes the sealed bytes
    std::multiset<std::string> rules;
  };
  // Adds zero bytes and rewrites the structure's own length at offset 2, so that the length still
  // leads to the next structure. The IGD unit grows from 24 to 32 bytes; the 8 zeros then read as
  // a scope of length 0, which is refused.
  auto longer = [](Bytes* s, size_t extra) {
    s->resize(s->size() + extra, 0);
    sim::PutLe16(s->data(), 2, static_cast<uint16_t>(s->size()));
  };
  // Changes made before sealing leave the checksum right, so no header finding mixes in. The two
  // header cases must change the bytes after sealing, because sealing would repair them. With
  // flags 0x04 the interrupt-remapping bit 0 is clear, and the I/O APIC and HPET scopes of the
  // unit at 72 are reported one by one.
  const Case cases[] = {
      {"a sound table", [](Parts*) {}, nullptr, {}},
      {"unit length 8 past its last scope",
       [&](Parts* p) { longer(&p->igd_unit, 8); },
       nullptr,
       {"structure-length@48"}},
      {"scope of length 10 in an 8-byte slot",
       [](Parts* p) { p->region[24 + 1] = 10; },
       nullptr,
       {"structure-length@104"}},
      {"region whose base lies above its limit",
       [](Parts* p) { p->region = Rmrr(0, 0x3B100000, 0x3B0FFFFF, {Scope(1, 0, 0, 20, 0)}); },
       nullptr,
       {"rmrr-range@104"}},
      {"region without a scope",
       [](Parts* p) { p->region = Rmrr(0, 0x3B000000, 0x3B0FFFFF, {}); },
       nullptr,
       {"rmrr-scope@104"}},
      {"unit at base 0",
       [](Parts* p) { sim::PutLe64(p->igd_unit.data(), 8, 0); },
       nullptr,
       {"unit-base@48"}},
      {"unit at base all ones",
       [](Parts* p) { sim::PutLe64(p->igd_unit.data(), 8, ~0ULL); },
       nullptr,
       {"unit-base@48"}},
      {"unit base not 4 KB aligned",
       [](Parts* p) { sim::PutLe64(p->igd_unit.data(), 8, 0xFED90800); },
       nullptr,
       {"unit-base@48"}},
      {"two units at one base",
       [](Parts* p) { sim::PutLe64(p->other_unit.data(), 8, 0xFED90000); },
       nullptr,
       {"unit-duplicate@72"}},
      {"unit that serves no device",
       [](Parts* p) { p->igd_unit = Drhd(0, 0, 0xFED90000, {}); },
       nullptr,
       {"unit-scope@48"}},
      {"all-devices unit before another unit of its segment",
       [](Parts* p) { std::swap(p->igd_unit, p->other_unit); },
       nullptr,
       {"unit-include-all@48"}},
      {"scope of an absent function the rules remove",
       [](Parts* p) { p->region = Rmrr(0, 0x3B000000, 0x3B0FFFFF, {Scope(1, 0, 0, 20, 1)}); },
       nullptr,
       {"scope-absent@104"}},
      {"scope the rules keep for a function the machine lacks",
       [](Parts* p) { p->region = Rmrr(0, 0x3C000000, 0x3C3FFFFF, {Scope(1, 0, 0, 22, 7)}); },
       nullptr,
       {"scope-kept-absent@104"}},
      {"I/O APIC and HPET scopes without the interrupt-remapping flag",
       [](Parts* p) { p->flags = 0x04; },
       nullptr,
       {"interrupt-scope@72", "interrupt-scope@72"}},
      {"checksum off by one", [](Parts*) {}, [](Bytes* t) { (*t)[9]++; }, {"header@0"}},
      {"header length past the bytes",
       [](Parts*) {},
       [](Bytes* t) { sim::PutLe32(t->data(), 4, static_cast<uint32_t>(t->size() + 8)); },
       {"header@0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parts parts;
    c.change(&parts);
    Bytes table = Table(parts);
    // An empty std::function, made from nullptr, tests false.
    if (c.after_seal) {
      c.after_seal(&table);
    }
    EXPECT_EQ(Rules(sim::CheckDmar(table, CaseMachine())), c.rules);
  }
}

// Without a machine nothing is judged by presence; the other rules still hold.
TEST(DmarCheck, WithoutAMachineOnlyTheTableIsJudged) {
  Parts parts;
  // Two rules are broken on purpose: the base lies one byte above the limit, and 0/20/1 would be
  // absent on the case machine. Only the first may be reported here.
  parts.region = Rmrr(0, 0x3B100000, 0x3B0FFFFF, {Scope(1, 0, 0, 20, 1)});
  EXPECT_EQ(Rules(sim::CheckDmar(Table(parts))), std::multiset<std::string>{"rmrr-range@104"});
}

// Each sample board boots, and the DMAR it ends with (if any) keeps every rule on that board.
TEST(DmarCheck, EverySampleBoardsInstalledDmarKeepsTheRules) {
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SADXE_SOURCE_DIR "/boards")) {
    if (entry.path().extension() != ".toml") {
      continue;
    }
    SCOPED_TRACE(entry.path().filename().string());
    sim::Board board;
    sim::BoardError error;
    // A board file that does not load ends the whole test, since there is nothing to boot; a DMAR
    // finding further down is only recorded, and the remaining boards still run.
    ASSERT_TRUE(sim::LoadBoardFile(entry.path().string(), &board, &error));
    sim::Platform platform(board);
    platform.Boot();
    sim::DmarCheckMachine machine;
    // The lambda holds a reference to this iteration's platform, so machine must not be used
    // beyond the loop body.
    machine.function_present = [&platform](uint8_t bus, uint8_t device, uint8_t function) {
      return platform.machine().FindFunction(sim::PciLocation{bus, device, function}) != nullptr;
    };
    // The scope rules keep 0/22/7 whether or not it answers; a board must still have it.
    machine.kept_when_absent = [](uint8_t device, uint8_t function) {
      return device == 22 && function == 7;
    };
    for (const sim::AcpiTableRecord& record : platform.protocols().acpi_tables()->tables()) {
      if (record.installed && sim::AcpiSignature(record.bytes) == "DMAR") {
        for (const sim::DmarRuleBroken& broken : sim::CheckDmar(record.bytes, machine)) {
          ADD_FAILURE() << sim::DmarRuleText(broken);
        }
        ++checked;
      }
    }
  }
  // Without this floor the test would pass if no board file were found or no table matched,
  // because the loop would then have nothing to fail on.
  EXPECT_GE(checked, 10) << "the sample boards install DMARs";
}

}  // namespace
