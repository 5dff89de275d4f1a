// Board-file sections of the DMAR inputs and of the Legacy Region 2 calls: values by meaning and
// errors that name the line.
#include <gtest/gtest.h>

#include <string>

#include "host/board/board_dmar.h"
#include "host/board/board_loader.h"

namespace {

// Loads one board text and checks each value at the field it ends up in. The names differ in
// places: discrete_platform_config is read back as field_30.
TEST(BoardDmarSections, ReadsRangesLocationsAndCalls) {
  const char* text = R"(
[policy.misc]
rmrr_usb = { base = 0x12345678, limit = 0x1234ABCD }
rmrr_other = { base = 0x3C000000, limit = 0x3C3FFFFF }
discrete_platform_config = 0x11
[hob.ioapic_hpet]
ioapic = "240/30/5"
hpet = "7/29/3"
[[legacy_region_call]]
service = "Decode"
start = 0xE0000
length = 0x8000
on = false
[[legacy_region_call]]
service = "Lock"
start = 0xF0000
length = 0x4000
)";
  sim::Board board;
  sim::BoardError error;
  ASSERT_TRUE(sim::LoadBoardText(text, "t.toml", &board, &error)) << error.ToString();
  // The text never sets present; giving the [policy.misc] table is what turns it on.
  EXPECT_TRUE(board.policy.misc.present);
  EXPECT_EQ(board.policy.misc.rmrr_usb.base, 0x12345678u);
  EXPECT_EQ(board.policy.misc.rmrr_usb.limit, 0x1234ABCDu);
  EXPECT_EQ(board.policy.misc.rmrr_other.limit, 0x3C3FFFFFu);
  EXPECT_EQ(board.policy.misc.field_30, 0x11u);
  // The three numbers are decimal, so "240/30/5" means bus 240, device 30, function 5.
  EXPECT_EQ(board.ioapic_hpet_hob.ioapic, (sim::PciLocation{240, 30, 5}));
  EXPECT_EQ(board.ioapic_hpet_hob.hpet, (sim::PciLocation{7, 29, 3}));
  ASSERT_EQ(board.legacy_region_calls.size(), 2u);
  EXPECT_EQ(board.legacy_region_calls[0].service, "Decode");
  EXPECT_EQ(board.legacy_region_calls[0].start, 0xE0000u);
  EXPECT_EQ(board.legacy_region_calls[0].length, 0x8000u);
  EXPECT_FALSE(board.legacy_region_calls[0].on);
  EXPECT_EQ(board.legacy_region_calls[1].service, "Lock");
  // The second call leaves out on, which defaults to true. Call 0 had to say false to differ.
  EXPECT_TRUE(board.legacy_region_calls[1].on);
}

TEST(BoardDmarSections, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    int line;
    const char* message;
  };
  // Several values sit one past a limit: device 32 when the highest is 31, and start 0x100000000
  // when the largest 32-bit value is 0xFFFFFFFF. The "Lock" case gives on = true, the same as the
  // default, and is still refused, because the field's presence is the error.
  const Case cases[] = {
      {"[policy.misc]\nrmrr_usb = { base = 1, size = 2 }\n", 2, "size"},
      {"[policy.misc]\nrmrr_usb = 5\n", 2, "must be a table"},
      {"[hob.ioapic_hpet]\nioapic = \"0/32/0\"\n", 2, "bus/device/function"},
      {"[hob.ioapic_hpet]\npresent = true\nhpet_bus = 3\n", 3, "hpet_bus"},
      {"[[legacy_region_call]]\nservice = \"Open\"\n", 2, "must be \"Decode\""},
      {"[[legacy_region_call]]\nservice = \"Lock\"\nstart = 0xC0000\non = true\n", 4,
       "for \"Decode\" only"},
      {"[[legacy_region_call]]\nservice = \"UnLock\"\nstart = 0x100000000\n", 3, "start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    sim::Board board;
    sim::BoardError error;
    ASSERT_FALSE(sim::LoadBoardText(c.text, "t.toml", &board, &error));
    EXPECT_EQ(error.line, c.line) << error.ToString();
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.ToString();
  }
}

}  // namespace
