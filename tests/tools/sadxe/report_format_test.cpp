// The output conventions every report section uses.
#include "tools/sadxe/report_format.h"

#include <gtest/gtest.h>

namespace {

TEST(ReportFormat, PrintableEscapesControlsAndBytesThatAreNotUtf8) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"VEXILSA ", "VEXILSA "},
      {"a\\b", "a\\\\b"},                   // a backslash is doubled: escapes stay unambiguous
      {"\x1b[2J", "\\x1B[2J"},              // ESC
      {std::string("a\0b", 3), "a\\x00b"},  // NUL
      {"\x7f", "\\x7F"},                    // DEL
      {"\xff", "\\xFF"},                    // never UTF-8
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},    // "été" stays
      {"\xe2\x82\xac", "\xe2\x82\xac"},              // U+20AC, three bytes
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},      // U+1F600, four bytes
      {"\xc2\x85", "\\xC2\\x85"},                    // U+0085, a C1 control
      {"\xc0\xaf", "\\xC0\\xAF"},                    // overlong '/'
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
      {"\xe2\x82", "\\xE2\\x82"},                    // truncated
      {"\x80x", "\\x80x"},                           // a stray continuation byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(sadxe::Printable(c.bytes), c.shown);
  }
}

TEST(ReportFormat, DumpJsonNeverAbortsOnBytesThatAreNotUtf8) {
  nlohmann::json json = {{"raw", "\xff\xfe"}, {"shown", sadxe::Printable("\xff")}};
  EXPECT_EQ(sadxe::DumpJson(json), "{\"raw\":\"\xef\xbf\xbd\xef\xbf\xbd\",\"shown\":\"\\\\xFF\"}");
}

TEST(ReportFormat, OrdinalsHexOffsetsAndKeys) {
  const std::pair<uint64_t, const char*> ordinals[] = {
      {1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},     {11, "11th"},
      {12, "12th"}, {13, "13th"}, {21, "21st"}, {112, "112th"}, {1003, "1003rd"}};
  for (const auto& [n, text] : ordinals) {
    EXPECT_EQ(sadxe::Ordinal(n), text);
  }
  EXPECT_EQ(sadxe::Hex(0x2A, 4), "0x002A");
  EXPECT_EQ(sadxe::OffsetText(0x30), "@0x030");
  EXPECT_EQ(sadxe::PciFunctionText(0xF0, 0x1F, 0), "F0:1F.0");
  EXPECT_EQ(sadxe::JsonKey("io-read"), "io_read");
  EXPECT_EQ(sadxe::JsonKey("EfiACPIMemoryNVS"), "efiacpimemorynvs");
}

}  // namespace
