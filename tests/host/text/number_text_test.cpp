// The one number form of board strings and command-line values.
#include "host/text/number_text.h"

#include <gtest/gtest.h>

namespace {

TEST(NumberText, AcceptsHexAndDecimalOnly) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
    const char* why_part;  // a piece of the message when refused
  };
  // The rows pin both sides of the 64-bit limit: 18446744073709551615 (2^64 - 1) is accepted and
  // one more is refused. Where a text breaks two rules, the row fixes which one is reported: " -1"
  // must be refused for its blank, not its sign.
  const Case cases[] = {
      {"0", true, 0, ""},
      {"10", true, 10, ""},
      {"0x10", true, 16, ""},
      {"0X1f", true, 31, ""},
      {"0x0000000000000000000010", true, 16, ""},  // leading zeros do not count
      {"0xFFFFFFFFFFFFFFFF", true, 0xFFFFFFFFFFFFFFFFULL, ""},
      {"18446744073709551615", true, 0xFFFFFFFFFFFFFFFFULL, ""},
      {"18446744073709551616", false, 0, "64 bits"},
      {"0x10000000000000000", false, 0, "64 bits"},
      {"", false, 0, "empty"},
      {"-1", false, 0, "no sign"},
      {"+5", false, 0, "no sign"},
      {" -1", false, 0, "no blanks"},
      {"0x -1", false, 0, "hex digits only"},
      {"0x0x10", false, 0, "hex digits only"},
      {"0x", false, 0, "no hex digits"},
      {"0xGG", false, 0, "hex digits only"},
      {"12abc", false, 0, "digits only"},
      {"010", false, 0, "leading zero"},
      {"1 ", false, 0, "no blanks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Declared inside the loop so that no row can pass on a value or message left by the row
    // before.
    uint64_t value = 0;
    std::string why;
    EXPECT_EQ(sim::ParseNumberText(c.text, &value, &why), c.ok) << why;
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    } else {
      // The message must quote the refused text as given, so "-1" needs "'-1' is not a number" in
      // it.
      EXPECT_NE(why.find(std::string("'") + c.text + "' is not a number"), std::string::npos)
          << why;
      // A refused row needs a non-empty why_part, since find matches an empty string in any
      // message.
      EXPECT_NE(why.find(c.why_part), std::string::npos) << why;
    }
  }
}

}  // namespace
