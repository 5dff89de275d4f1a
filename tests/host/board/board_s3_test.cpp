// The board's [s3] table: entries by name and by number in every register space, and errors
// that point at the entry.
#include <gtest/gtest.h>

#include "host/board/board_loader.h"
#include "host/board/board_s3.h"

namespace sim {
namespace {

// Covers config space, MCHBAR, I/O ports and MSRs in one array, so the entries must also keep
// their order.
TEST(BoardS3, EntriesByNameAndByNumber) {
  Board board;
  BoardError error;
  ASSERT_TRUE(LoadBoardText(
      "[s3]\nrestored_by_platform = [\"0/2/0:bar0\", \"0/0/0:0x81\", \"mchbar:host_latency\", "
      "\"io:0x80\", \"msr:0xE2\"]\n",
      "t.toml", &board, &error))
      << error.ToString();
  const std::vector<RegisterSelector>& entries = board.s3.restored_by_platform;
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].space, RegisterSpace::kConfig);
  EXPECT_TRUE(entries[0].function == (PciLocation{0, 2, 0}));
  EXPECT_EQ(entries[0].name, "bar0");
  // An entry given by number fills offset, while one given by name, such as "bar0", keeps the
  // name.
  EXPECT_EQ(entries[1].offset, 0x81u);
  EXPECT_EQ(entries[2].space, RegisterSpace::kMchBar);
  EXPECT_EQ(entries[2].name, "host_latency");
  EXPECT_EQ(entries[3].space, RegisterSpace::kIoPort);
  EXPECT_EQ(entries[3].offset, 0x80u);
  EXPECT_EQ(entries[4].space, RegisterSpace::kMsr);
  EXPECT_EQ(entries[2].line, 2);
}

// The expected text is matched against the complete printed error, so a row can check the
// position, the wording or both.
TEST(BoardS3, BadEntriesNameTheFileLineAndWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[s3]\nrestored_by_platform = [\"0/2/0:bogus\"]\n",
       "t.toml:2:25: 's3.restored_by_platform' entry \"0/2/0:bogus\": no register is called"},
      {"[s3]\nrestored_by_platform = [\"disk:0x10\"]\n", "is neither a function"},
      {"[s3]\nrestored_by_platform = [\"0/2/0:0x1000\"]\n", "lies outside the 4 KB"},
      {"[s3]\nrestored_by_platform = [\"io:0x10000\"]\n", "lies outside io"},
      {"[s3]\nrestored_by_platform = [\"0/2/0\"]\n", "must look like"},
      {"[s3]\nrestored_by_platform = [16]\n", "t.toml:2:25: 's3.restored_by_platform' entries"},
      {"[s3]\nrestored_by_platform = \"0/2/0:bar0\"\n", "must be an array of strings"},
      {"[s3]\nrestored_by = []\n", "t.toml:2"},
  };
  for (const Case& c : cases) {
    Board board;
    BoardError error;
    EXPECT_FALSE(LoadBoardText(c.text, "t.toml", &board, &error)) << c.text;
    // A text that loads leaves no matching error, so a case accepted by mistake fails here as well
    // as above.
    EXPECT_NE(error.ToString().find(c.error), std::string::npos) << error.ToString();
  }
}

}  // namespace
}  // namespace sim
