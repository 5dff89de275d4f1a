// PatchDmar on templates that do or do not fit the fixed slots, and PruneRmrr on single
// structures, on a booted board so that function presence comes from its machine.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/acpi/dmar.h"
#include "host/boot/platform.h"
#include "host/inputs/little_endian.h"
#include "tests/support/dmar_fixtures.h"

namespace {

using sim::Board;
using sim::Platform;

std::unique_ptr<Platform> Boot(const Board& board) {
  auto platform = std::make_unique<Platform>(board);
  platform->RunEntryPoint();
  return platform;
}

TEST(DmarTemplate, TablesThatDoNotFitTheSlotsAreLeftUntouched) {
  struct Case {
    const char* name;
    void (*change)(std::vector<uint8_t>*);
  };
  const Case cases[] = {
      {"section shorter than 208 bytes", [](std::vector<uint8_t>* t) { t->resize(207); }},
      {"header length below 208", [](std::vector<uint8_t>* t) { sim::PutLe16(t->data(), 4, 200); }},
      {"header length above 208", [](std::vector<uint8_t>* t) { sim::PutLe16(t->data(), 4, 216); }},
      {"not a DMAR", [](std::vector<uint8_t>* t) { std::memcpy(t->data(), "DMAX", 4); }},
      {"RMRR where DRHD A belongs",
       [](std::vector<uint8_t>* t) { sim::PutLe16(t->data(), 48, 1); }},
      {"DRHD where RMRR 2 belongs",
       [](std::vector<uint8_t>* t) { sim::PutLe16(t->data(), 144, 0); }},
      {"DRHD A longer than its slot",
       [](std::vector<uint8_t>* t) { sim::PutLe16(t->data(), 50, 32); }},
      {"RMRR 1 longer than its slot",
       [](std::vector<uint8_t>* t) { sim::PutLe16(t->data(), 106, 48); }},
      {"DRHD B below its header", [](std::vector<uint8_t>* t) { sim::PutLe16(t->data(), 74, 8); }},
      {"DRHD B with half a scope",
       [](std::vector<uint8_t>* t) { sim::PutLe16(t->data(), 74, 20); }},
      {"RMRR 3 below its header",
       [](std::vector<uint8_t>* t) { sim::PutLe16(t->data(), 178, 16); }},
      // DRHD B's first scope (offset 88) claims more than its 8-byte slot, or less.
      {"DRHD B scope of 147 bytes", [](std::vector<uint8_t>* t) { (*t)[89] = 147; }},
      {"DRHD B scope of 6 bytes", [](std::vector<uint8_t>* t) { (*t)[89] = 6; }},
  };
  auto platform = Boot(sim::test::DmarBoard());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> table = sim::test::DmarTemplateBytes();
    c.change(&table);
    size_t size = table.size();
    // Guard bytes behind the section show any write past it.
    table.resize(size + 64, 0xA5);
    const std::vector<uint8_t> before = table;
    EXPECT_FALSE(DmarTemplateFits(table.data(), size));
    EXPECT_EQ(PatchDmar(table.data(), size), EFI_INVALID_PARAMETER);
    EXPECT_EQ(table, before);
  }
}

TEST(DmarTemplate, PatchingStaysWithinTheSection) {
  auto platform = Boot(sim::test::DmarBoard());
  std::vector<uint8_t> table = sim::test::DmarTemplateBytes();
  ASSERT_EQ(table.size(), 208u);
  ASSERT_TRUE(DmarTemplateFits(table.data(), table.size()));
  table.resize(208 + 64, 0xA5);
  ASSERT_EQ(PatchDmar(table.data(), 208), EFI_SUCCESS);
  uint32_t length;
  std::memcpy(&length, table.data() + 4, 4);
  EXPECT_EQ(length, 152u);
  for (size_t i = 208; i < table.size(); ++i) {
    ASSERT_EQ(table[i], 0xA5) << "byte " << i;
  }
}

// One RMRR structure: 24-byte header with the base kBase and the limit, then 8-byte endpoint
// scopes.
constexpr uint64_t kBase = 0x3B000000;
constexpr uint64_t kLimit = 0x3B000FFF;
std::vector<uint8_t> Rmrr(uint64_t limit, const std::vector<std::pair<int, int>>& scopes) {
  std::vector<uint8_t> r(24 + 8 * scopes.size(), 0);
  sim::PutLe16(r.data(), 0, 1);
  sim::PutLe16(r.data(), 2, static_cast<uint16_t>(r.size()));
  std::memcpy(r.data() + 8, &kBase, 8);
  std::memcpy(r.data() + 16, &limit, 8);
  for (size_t i = 0; i < scopes.size(); ++i) {
    uint8_t* s = r.data() + 24 + 8 * i;
    s[0] = 1;
    s[1] = 8;
    s[6] = static_cast<uint8_t>(scopes[i].first);
    s[7] = static_cast<uint8_t>(scopes[i].second);
  }
  return r;
}

TEST(DmarTemplate, PruneRmrrScopes) {
  using Scopes = std::vector<std::pair<int, int>>;
  struct Case {
    const char* name;
    Scopes scopes;
    uint64_t limit;
    std::vector<sim::PciLocation> absent;
    bool drop_pending;
    uint16_t length;
    Scopes kept;
    bool drop_pending_after;
  };
  const Case cases[] = {
      {"both present", {{20, 0}, {20, 1}}, kLimit, {}, true, 40, {{20, 0}, {20, 1}}, true},
      {"first absent: second moves down",
       {{20, 0}, {20, 1}},
       kLimit,
       {{0, 20, 0}},
       true,
       32,
       {{20, 1}},
       true},
      {"limit 0", {{20, 0}, {20, 1}}, 0, {}, true, 0, {}, true},
      // The operating system rejects a table with such a region: it goes as a limit of 0 does.
      {"ends before it starts", {{20, 0}, {20, 1}}, 0x1FFF, {}, true, 0, {}, true},
      {"one byte", {{20, 0}}, kBase, {}, true, 32, {{20, 0}}, true},
      {"unlisted device", {{3, 0}, {22, 7}}, kLimit, {}, true, 32, {{22, 7}}, true},
      {"0x8F rule keeps an absent function",
       {{22, 7}},
       kLimit,
       {{0, 22, 7}},
       true,
       32,
       {{22, 7}},
       true},
      {"IGD, first run", {{2, 0}}, kLimit, {}, true, 0, {}, false},
      {"IGD, later run", {{2, 0}}, kLimit, {}, false, 32, {{2, 0}}, false},
      {"IGD absent, first run", {{2, 0}}, kLimit, {{0, 2, 0}}, true, 0, {}, false},
      {"IGD absent, later run", {{2, 0}}, kLimit, {{0, 2, 0}}, false, 0, {}, false},
      {"IGD moved into the first slot",
       {{20, 0}, {2, 0}},
       kLimit,
       {{0, 20, 0}},
       true,
       0,
       {},
       false},
      {"IGD behind a kept scope", {{20, 0}, {2, 0}}, kLimit, {}, true, 40, {{20, 0}, {2, 0}}, true},
      {"no scopes", {}, kLimit, {}, true, 0, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board = sim::test::DmarBoard();
    for (const sim::PciLocation& location : c.absent) {
      sim::test::RemoveFunction(&board, location);
    }
    auto platform = Boot(board);
    gDmar.RmrrIgdScopeDropPending = c.drop_pending;
    std::vector<uint8_t> rmrr = Rmrr(c.limit, c.scopes);
    PruneRmrr(rmrr.data());
    uint16_t length;
    std::memcpy(&length, rmrr.data() + 2, 2);
    EXPECT_EQ(length, c.length);
    for (size_t i = 0; i < c.kept.size(); ++i) {
      EXPECT_EQ(rmrr[24 + 8 * i + 6], c.kept[i].first) << "scope " << i;
      EXPECT_EQ(rmrr[24 + 8 * i + 7], c.kept[i].second) << "scope " << i;
    }
    EXPECT_EQ(GetDmarState()->RmrrIgdScopeDropPending, c.drop_pending_after ? TRUE : FALSE);
  }
}

TEST(DmarTemplate, PruneRmrrWithALengthBelowItsHeader) {
  auto platform = Boot(sim::test::DmarBoard());
  std::vector<uint8_t> rmrr = Rmrr(kLimit, {{20, 0}});
  sim::PutLe16(rmrr.data(), 2, 16);
  PruneRmrr(rmrr.data());
  uint16_t length;
  std::memcpy(&length, rmrr.data() + 2, 2);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(rmrr[24 + 6], 20) << "the scope slot past the length is not touched";
}

}  // namespace
