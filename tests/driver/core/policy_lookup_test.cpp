// GetConfigBlock and FindGuidHobIn over hand-built tables and HOB lists.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/core/policy.h"
#include "driver/platform/debug_log.h"
#include "host/firmware/debug_log_host.h"
#include "host/inputs/little_endian.h"
#include "tests/support/log_lines.h"
#include "tests/support/test_guids.h"

namespace {

constexpr EFI_GUID kGuidA = sim::test::kArbitraryGuidA;
constexpr EFI_GUID kGuidB = {0x99999999, 0x8888, 0x7777, {8, 7, 6, 5, 4, 3, 2, 1}};

// A configuration-block table: header, then blocks of the given sizes and GUIDs. TableSize is
// the real size unless table_size overrides it.
struct BlockSpec {
  EFI_GUID guid;
  uint16_t size;
  uint8_t marker;  // stored at the block's first field byte (0x1C)
};

std::vector<uint8_t> BuildTable(const std::vector<BlockSpec>& blocks, int table_size = -1,
                                int count = -1) {
  std::vector<uint8_t> table(kConfigBlockTableFirstBlock, 0);
  for (const BlockSpec& block : blocks) {
    std::vector<uint8_t> bytes(
        block.size < kConfigBlockHeaderSize + 1 ? kConfigBlockHeaderSize + 1 : block.size, 0);
    sim::PutLe16(bytes.data(), kConfigBlockSizeOffset, block.size);
    std::memcpy(&bytes[kConfigBlockGuidOffset], &block.guid, sizeof(EFI_GUID));
    bytes[kConfigBlockHeaderSize] = block.marker;
    bytes.resize(block.size >= kConfigBlockHeaderSize ? block.size : bytes.size());
    table.insert(table.end(), bytes.begin(), bytes.end());
  }
  sim::PutLe16(table.data(), kConfigBlockTableSizeOffset,
               static_cast<uint16_t>(table_size >= 0 ? table_size : table.size()));
  sim::PutLe16(table.data(), kConfigBlockTableCountOffset,
               static_cast<uint16_t>(count >= 0 ? count : blocks.size()));
  return table;
}

uint8_t MarkerOf(const void* block) {
  return static_cast<const uint8_t*>(block)[kConfigBlockHeaderSize];
}

TEST(GetConfigBlock, FirstOfTwoBlocksWithTheSameGuidWins) {
  std::vector<uint8_t> table =
      BuildTable({{kGuidB, 0x20, 1}, {kGuidA, 0x20, 2}, {kGuidA, 0x20, 3}});
  void* block = nullptr;
  ASSERT_EQ(GetConfigBlock(table.data(), &kGuidA, &block), EFI_SUCCESS);
  EXPECT_EQ(MarkerOf(block), 2);
  EXPECT_EQ(static_cast<uint8_t*>(block), table.data() + kConfigBlockTableFirstBlock + 0x20);
}

TEST(GetConfigBlock, NotFoundLeavesTheOutputAlone) {
  struct Case {
    const char* name;
    std::vector<uint8_t> table;
  };
  std::vector<uint8_t> past_table_size = BuildTable({{kGuidB, 0x20, 1}, {kGuidA, 0x20, 2}});
  // TableSize ends inside the second block's header: the search must stop there.
  sim::PutLe16(
      past_table_size.data(), kConfigBlockTableSizeOffset,
      static_cast<uint16_t>(kConfigBlockTableFirstBlock + 0x20 + kConfigBlockHeaderSize - 1));
  std::vector<uint8_t> big_block = BuildTable({{kGuidB, 0x20, 1}, {kGuidA, 0x20, 2}});
  // The first block claims to be larger than the table: the next header starts past TableSize.
  sim::PutLe16(big_block.data(), kConfigBlockTableFirstBlock + kConfigBlockSizeOffset, 0x400);
  const Case cases[] = {
      {"no blocks", BuildTable({}, -1, 0)},
      {"count zero with a matching block", BuildTable({{kGuidA, 0x20, 1}}, -1, 0)},
      {"only other GUIDs", BuildTable({{kGuidB, 0x20, 1}})},
      {"header past TableSize", past_table_size},
      {"BlockSize jumps past TableSize", big_block},
  };
  for (const Case& c : cases) {
    void* block = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(GetConfigBlock(c.table.data(), &kGuidA, &block), EFI_NOT_FOUND) << c.name;
    EXPECT_EQ(block, reinterpret_cast<void*>(0x1234)) << c.name;
  }
}

// A block smaller than its own header would put the next header inside it (size 0 would look
// at the same block again and again): the walk ends there.
TEST(GetConfigBlock, BlockShorterThanItsHeaderEndsTheSearch) {
  ClearDebugLog();
  std::vector<uint8_t> table = BuildTable({{kGuidB, 0x20, 1}, {kGuidA, 0x20, 2}});
  sim::PutLe16(table.data(), kConfigBlockTableFirstBlock + kConfigBlockSizeOffset,
               kConfigBlockHeaderSize - 1);
  void* block = nullptr;
  EXPECT_EQ(GetConfigBlock(table.data(), &kGuidA, &block), EFI_NOT_FOUND);
  EXPECT_TRUE(sim::test::Logged(kDebugWarn, {"block 0 is 27 bytes", "EFI_NOT_FOUND"}))
      << sim::test::LogText();

  table = BuildTable({{kGuidB, kConfigBlockHeaderSize, 1}, {kGuidA, 0x20, 2}});
  ASSERT_EQ(GetConfigBlock(table.data(), &kGuidA, &block), EFI_SUCCESS)
      << "a block of exactly its header is stepped over";
  EXPECT_EQ(static_cast<uint8_t*>(block),
            table.data() + kConfigBlockTableFirstBlock + kConfigBlockHeaderSize);
}

TEST(GetConfigBlock, NullTableIsNotFound) {
  void* block = nullptr;
  EXPECT_EQ(GetConfigBlock(nullptr, &kGuidA, &block), EFI_NOT_FOUND);
}

// A HOB list built from (type, length, guid) entries; GUID bytes are written only when the HOB
// is long enough to hold them.
struct HobSpec {
  uint16_t type;
  uint16_t length;
  EFI_GUID guid;
};

std::vector<uint8_t> BuildHobList(const std::vector<HobSpec>& hobs) {
  std::vector<uint8_t> list;
  for (const HobSpec& hob : hobs) {
    std::vector<uint8_t> bytes(hob.length < 24 ? 24 : hob.length, 0);
    sim::PutLe16(bytes.data(), 0, hob.type);
    sim::PutLe16(bytes.data(), 2, hob.length);
    std::memcpy(&bytes[8], &hob.guid, sizeof(EFI_GUID));
    if (hob.length >= 8) {
      bytes.resize(hob.length);
    }
    list.insert(list.end(), bytes.begin(), bytes.end());
  }
  return list;
}

constexpr EFI_GUID kNone = {};

TEST(FindGuidHob, WalksTheListByType) {
  struct Case {
    const char* name;
    std::vector<HobSpec> hobs;
    int expected_index;  // index of the HOB returned, -1 for none
  };
  const Case cases[] = {
      {"first GUID HOB of two with the GUID",
       {{1, 56, kNone}, {4, 32, kGuidA}, {4, 40, kGuidA}, {0xFFFF, 8, kNone}},
       1},
      {"other type with matching bytes is skipped",
       {{3, 48, kGuidA}, {4, 32, kGuidA}, {0xFFFF, 8, kNone}},
       1},
      {"other type only", {{3, 48, kGuidA}, {0xFFFF, 8, kNone}}, -1},
      {"after the end HOB", {{4, 32, kGuidB}, {0xFFFF, 8, kNone}, {4, 32, kGuidA}}, -1},
      {"HOB shorter than its header ends the list",
       {{4, 32, kGuidB}, {2, 4, kNone}, {4, 32, kGuidA}, {0xFFFF, 8, kNone}},
       -1},
      {"zero-length HOB ends the list", {{1, 0, kNone}, {4, 32, kGuidA}, {0xFFFF, 8, kNone}}, -1},
      // HOBs are 8-byte aligned: a length that is not a multiple of 8 names no next HOB.
      {"HOB length not a multiple of 8 ends the list",
       {{4, 36, kGuidB}, {4, 32, kGuidA}, {0xFFFF, 8, kNone}},
       -1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> list = BuildHobList(c.hobs);
    const EFI_HOB_GUID_TYPE* found = FindGuidHobIn(list.data(), &kGuidA);
    if (c.expected_index < 0) {
      EXPECT_EQ(found, nullptr) << c.name;
      continue;
    }
    size_t offset = 0;
    for (int i = 0; i < c.expected_index; ++i) {
      offset += c.hobs[i].length;
    }
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(found), list.data() + offset) << c.name;
  }
}

void PutEndOfHobList(std::vector<uint8_t>& list, size_t end_offset) {
  uint64_t end = reinterpret_cast<uint64_t>(list.data()) + end_offset;
  std::memcpy(&list[0x30], &end, sizeof(end));
}

// The hand-off HOB at the start of the list gives the address of the end HOB: no HOB reaches
// past it, whatever the HOBs before claim.
TEST(FindGuidHob, HandOffHobBoundsTheWalk) {
  std::vector<uint8_t> list =
      BuildHobList({{1, 56, kNone}, {4, 32, kGuidB}, {4, 32, kGuidA}, {0xFFFF, 8, kNone}});
  PutEndOfHobList(list, 56 + 32 + 32);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(FindGuidHobIn(list.data(), &kGuidA)),
            list.data() + 56 + 32);

  ClearDebugLog();
  PutEndOfHobList(list, 56 + 32 + 16);  // the end falls inside the GUID HOB
  EXPECT_EQ(FindGuidHobIn(list.data(), &kGuidA), nullptr);
  EXPECT_TRUE(sim::test::Logged(kDebugWarn, {"HOB 2 (type 0x4, length 32) malformed"}))
      << sim::test::LogText();

  PutEndOfHobList(list, 8);  // below the hand-off HOB itself: no address bound
  EXPECT_NE(FindGuidHobIn(list.data(), &kGuidA), nullptr);
}

// A list without an end HOB is given up after kMaxHobCount HOBs.
TEST(FindGuidHob, WalkEndsAfterTheHobCountBound) {
  std::vector<HobSpec> hobs(kMaxHobCount - 1, HobSpec{3, 8, kNone});
  hobs.push_back({4, 32, kGuidA});
  std::vector<uint8_t> list = BuildHobList(hobs);
  EXPECT_NE(FindGuidHobIn(list.data(), &kGuidA), nullptr) << "the last HOB within the bound";

  hobs.insert(hobs.begin(), HobSpec{3, 8, kNone});
  list = BuildHobList(hobs);
  list.resize(list.size() + 8, 0xFF);
  ClearDebugLog();
  EXPECT_EQ(FindGuidHobIn(list.data(), &kGuidA), nullptr);
  EXPECT_TRUE(sim::test::Logged(kDebugWarn, {"no end HOB within 4096 HOBs", "EFI_NOT_FOUND"}))
      << sim::test::LogText();
}

TEST(FindGuidHob, NullListFindsNothing) {
  EXPECT_EQ(FindGuidHobIn(nullptr, &kGuidA), nullptr);
}

}  // namespace
