// The translate input parser and the standard-input loop, on the registers of the reference
// two-channel configuration (16 GB, TOLUD 2 GB, remap window above 16 GB).
#include "tools/sadxe/translate_input.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/translation_settings.h"

namespace {

// The reference setting A: two channels of one 8 GB DIMM, TOLUD 2 GB, remap above 16 GB.
AddressDecodeRegisters TwoChannels() {
  return at_test::SettingA();
}

TEST(TranslateInput, OutcomesOfInputs) {
  struct Case {
    const char* text;
    sadxe::InputOutcome outcome;
    const char* error_part;
  };
  // 0x90000000 lies between TOLUD at 2 GB and 4 GB, and 0x1000000000 is 64 GB, far above the remap
  // window that ends just below 18 GB. Such well-formed input fails in translation, while text
  // that is no number, has a wrong field count or a row beyond 32 bits is malformed.
  const Case cases[] = {
      {"0x12345678", sadxe::InputOutcome::kTranslated, ""},
      {"1,0,0,0,0,1165,695", sadxe::InputOutcome::kTranslated, ""},
      {"0x90000000", sadxe::InputOutcome::kFailed, "MMIO hole"},
      {"0x1000000000", sadxe::InputOutcome::kFailed, "not populated"},
      {"0xGG", sadxe::InputOutcome::kMalformed, "'0xGG' is not a number"},
      {"1,2,3,4,5,6", sadxe::InputOutcome::kMalformed, "has 6 fields"},
      {"1,0,0,0,0,0x100000000,0", sadxe::InputOutcome::kMalformed, "row 0x100000000 is above"},
      {"1,0,0,0,0,-1,0", sadxe::InputOutcome::kMalformed, "row: '-1' is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const sadxe::TranslateRecord record = sadxe::TranslateInput(TwoChannels(), c.text, 0);
    EXPECT_EQ(record.outcome, c.outcome);
    // An empty error_part is found in any string, so for the translated cases only the outcome is
    // checked.
    EXPECT_NE(record.error.find(c.error_part), std::string::npos) << record.error;
  }
  const sadxe::TranslateRecord forward = sadxe::TranslateInput(TwoChannels(), "0x12345678", 0);
  // The byte is the address's low six bits: 0x78 & 0x3F = 56. It agrees with column 695, whose low
  // three bits are 7, at 8 bytes a column.
  EXPECT_EQ(sadxe::RecordText(forward),
            "0x12345678  channel 1  dimm 0  rank 0  bank group 0  bank 0  row 1165  column 695  "
            "byte 56");
}

TEST(TranslateInput, StreamNumbersLinesAndReportsTheWorstOutcome) {
  std::istringstream in("1,0,0,0,0,1165,695\n\n# comment\n  0x12345678\r\n0x90000000\n\xff\n");
  std::ostringstream out, err;
  // A malformed line outranks the failed translation before it, and neither stops the loop.
  EXPECT_EQ(sadxe::TranslateStream(TwoChannels(), in, false, out, err),
            sadxe::InputOutcome::kMalformed);
  EXPECT_EQ(out.str(),
            "channel 1  dimm 0  rank 0  bank group 0  bank 0  row 1165  column 695  0x12345678\n"
            "0x12345678  channel 1  dimm 0  rank 0  bank group 0  bank 0  row 1165  column 695  "
            "byte 56\n");
  EXPECT_EQ(err.str(),
            "sadxe translate: line 5: 0x90000000 lies in the MMIO hole below 4 GB\n"
            "sadxe translate: line 6: '\\xFF' is not a number: write hex as 0x... and decimal "
            "with digits only (no sign, no blanks)\n");
}

TEST(TranslateInput, JsonRecordsCarryInputAndLine) {
  // The second line is far above the 1024-byte limit, yet it must still yield a record of its own.
  std::istringstream in("0x12345678\n" + std::string(5000, '7') + "\n");
  std::ostringstream out, err;
  sadxe::TranslateStream(TwoChannels(), in, true, out, err);
  std::istringstream lines(out.str());
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  const nlohmann::json a = nlohmann::json::parse(first);
  EXPECT_EQ(a["schema_version"], 1);
  EXPECT_EQ(a["input"], "0x12345678");
  EXPECT_EQ(a["line"], 1);
  EXPECT_EQ(a["address"], "0x12345678");
  EXPECT_EQ(a["dram"]["row"], 1165);
  const nlohmann::json b = nlohmann::json::parse(second);
  EXPECT_EQ(b["line"], 2);
  EXPECT_FALSE(b["ok"]);
  EXPECT_EQ(b["error"], "the line is longer than 1024 bytes");
  // In JSON mode the error travels in the record on the output stream, so nothing goes to the
  // error stream.
  EXPECT_TRUE(err.str().empty());
}

}  // namespace
