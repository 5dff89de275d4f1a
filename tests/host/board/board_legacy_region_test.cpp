// Legacy Region 2 calls written on the command line: SERVICE:START:LENGTH[:on|off].
#include <gtest/gtest.h>

#include <string>

#include "host/board/board_legacy_region.h"

namespace {

// Runs accepted and refused texts through one loop. In refused rows the fields after ok are
// placeholders that are not compared.
TEST(BoardLegacyRegionCalls, FromCommandLineText) {
  struct Case {
    const char* text;
    bool ok;
    const char* service;
    uint32_t start;
    uint32_t length;
    bool on;
  };
  // Numbers may be decimal or hex: 786432 is 0xC0000 and 16384 is 0x4000. A length of 0 is
  // accepted, a missing one is not, and trailing letters as in "12ab" refuse the whole text. The
  // on/off part is refused after "Lock".
  const Case cases[] = {
      {"UnLock:0xC0000:0x8000", true, "UnLock", 0xC0000, 0x8000, true},
      {"Decode:786432:16384:off", true, "Decode", 0xC0000, 0x4000, false},
      {"Decode:0xE0000:0x8000:on", true, "Decode", 0xE0000, 0x8000, true},
      {"BootLock:0xF0000:0", true, "BootLock", 0xF0000, 0, true},
      {"Lock:0xC0000", false, "", 0, 0, true},
      {"Lock:0xC0000:0x4000:off", false, "", 0, 0, true},
      {"Decode:0xC0000:0x4000:maybe", false, "", 0, 0, true},
      {"Open:0xC0000:0x4000", false, "", 0, 0, true},
      {"UnLock:0x100000000:0", false, "", 0, 0, true},
      {"UnLock:-1:0", false, "", 0, 0, true},
      {"UnLock:0xC0000:12ab", false, "", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    sim::LegacyRegionCallSpec call;
    // A marker value, so that the check below can show that a refused text leaves the service name
    // alone.
    call.service = "unchanged";
    std::string error;
    ASSERT_EQ(sim::ParseLegacyRegionCallText(c.text, &call, &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_EQ(call.service, "unchanged");
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(call.service, c.service);
    EXPECT_EQ(call.start, c.start);
    EXPECT_EQ(call.length, c.length);
    EXPECT_EQ(call.on, c.on);
  }
}

}  // namespace
