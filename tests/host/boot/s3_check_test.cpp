// The S3 resume check: every sample board resumes completely, and a lost record, a stale value,
// a malformed record and the board's own entries are reported as what they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "driver/platform/boot_script.h"
#include "host/board/board_loader.h"
#include "host/board/board_s3.h"
#include "host/boot/s3_check.h"

namespace sim {
namespace {

constexpr uint64_t kConfigWindow = 0xF8000000;
constexpr uint64_t kIgdBar0Address = kConfigWindow + (2 << 15) + 0x10;
constexpr uint64_t kIgdCommandAddress = kConfigWindow + (2 << 15) + 0x04;
constexpr uint64_t kDeviceEnableAddress = kConfigWindow + 0x54;
constexpr uint64_t kPam1Address = kConfigWindow + 0x81;
constexpr uint64_t kConfigDataPort = 0xCFC;

// A booted platform and its check.
struct Checked {
  std::unique_ptr<Platform> platform;
  std::vector<S3Record> records;
  S3CheckResult result;
};

std::unique_ptr<Platform> Booted(const Board& board) {
  auto platform = std::make_unique<Platform>(board);
  platform->Boot();
  return platform;
}

// Index in `records` of the record that reaches `address`.
size_t RecordAt(const std::vector<S3Record>& records, uint64_t address) {
  auto it = std::find_if(records.begin(), records.end(),
                         [&](const S3Record& r) { return r.record.address == address; });
  EXPECT_NE(it, records.end()) << "no record at 0x" << std::hex << address;
  return static_cast<size_t>(it - records.begin());
}

S3CheckResult Check(Platform& platform, const std::vector<S3Record>& records) {
  S3CheckResult result;
  std::string error;
  EXPECT_TRUE(RunS3Check(platform, records, &result, &error)) << error;
  return result;
}

std::vector<Board> SampleBoards() {
  std::vector<Board> boards = {DefaultBoard()};
  for (const auto& entry : std::filesystem::directory_iterator(SADXE_SOURCE_DIR "/boards")) {
    if (entry.path().extension() != ".toml") {
      continue;
    }
    Board board;
    BoardError error;
    EXPECT_TRUE(LoadBoardFile(entry.path().string(), &board, &error)) << error.ToString();
    boards.push_back(board);
  }
  return boards;
}

bool Names(const std::vector<S3Register>& registers, const std::string& device,
           const std::string& name) {
  return std::any_of(registers.begin(), registers.end(), [&](const S3Register& reg) {
    return reg.device == device && reg.named.name == name;
  });
}

TEST(S3Check, EverySampleBoardResumesCompletely) {
  for (const Board& board : SampleBoards()) {
    SCOPED_TRACE(board.source);
    auto platform = Booted(board);
    S3CheckResult result = Check(*platform, ScriptRecords(*platform));
    EXPECT_FALSE(result.replay.malformed);
    for (const S3Register& reg : result.unrestored) {
      ADD_FAILURE() << reg.device << " " << DescribeRegister(reg.named) << " "
                    << DescribeBits(reg.bits);
    }
    EXPECT_TRUE(result.complete());
    // The lock is set by every boot and lost in every reset: only its record brings it back.
    EXPECT_TRUE(Names(result.restored, "0/0/0 host bridge", "lock"));
  }
}

// The default board's IGD: its BARs, command register and the device-enable register come back
// only through their records.
TEST(S3Check, DroppedRecordNamesExactlyItsRegister) {
  struct Case {
    uint64_t address;
    const char* device;
    const char* name;
    uint64_t offset;
    uint64_t bits;
    uint64_t boot;
    uint64_t resume;
  } cases[] = {
      // BAR0 0xA0000004: the memory-type bits 3:0 are read-only and survive the reset.
      {kIgdBar0Address, "0/2/0 integrated graphics", "bar0", 0x10, 0xA0000000, 0xA0000004, 0x4},
      {kIgdCommandAddress, "0/2/0 integrated graphics", "command", 0x04, 0x7, 0x7, 0},
      {kDeviceEnableAddress, "0/0/0 host bridge", "device_enable", 0x54, 0x19, 0x19, 0},
      // The byte write to 0xCFC that sets the lock bit.
      {kConfigDataPort, "0/0/0 host bridge", "lock", 0x88, 0x10, 0x10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto platform = Booted(DefaultBoard());
    std::vector<S3Record> records = ScriptRecords(*platform);
    std::string error;
    ASSERT_TRUE(DropRecords({records[RecordAt(records, c.address)].index}, &records, &error));
    S3CheckResult result = Check(*platform, records);
    ASSERT_EQ(result.unrestored.size(), 1u);
    const S3Register& reg = result.unrestored[0];
    EXPECT_EQ(reg.device, c.device);
    EXPECT_EQ(reg.named.name, c.name);
    EXPECT_EQ(reg.named.id.offset, c.offset);
    EXPECT_EQ(reg.bits, c.bits);
    EXPECT_EQ(reg.boot, c.boot);
    EXPECT_EQ(reg.resume, c.resume);
    EXPECT_TRUE(reg.lost());
    EXPECT_FALSE(result.complete());
  }
}

TEST(S3Check, DroppingARecordThatDoesNotExistIsRefused) {
  auto platform = Booted(DefaultBoard());
  std::vector<S3Record> records = ScriptRecords(*platform);
  std::string error;
  EXPECT_FALSE(DropRecords({records.size()}, &records, &error));
  EXPECT_NE(error.find("does not exist"), std::string::npos);
}

// A record whose value is not the one the boot ended with: the replay writes it, and the check
// names that register as holding a wrong value.
TEST(S3Check, StaleRecordValueIsAFault) {
  Board board = DefaultBoard();
  board.host_bridge.pam = {0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00};
  auto platform = Booted(board);
  std::vector<S3Record> records = ScriptRecords(*platform);
  records[RecordAt(records, kPam1Address)].record.value = 0x10;
  S3CheckResult result = Check(*platform, records);
  ASSERT_EQ(result.unrestored.size(), 1u);
  const S3Register& reg = result.unrestored[0];
  EXPECT_EQ(reg.device, "0/0/0 host bridge");
  EXPECT_EQ(reg.named.name, "pam1");
  EXPECT_EQ(reg.bits, 0x20u);
  EXPECT_EQ(reg.boot, 0x30u);
  EXPECT_EQ(reg.resume, 0x10u);
  EXPECT_FALSE(reg.lost());
}

// A Legacy Region 2 call after End of DXE changes PAM0 when the script is closed: its record
// holds the value from PCI enumeration. Unless the board names it, that is a fault.
TEST(S3Check, RegisterChangedAfterItsRecordIsAFaultUnlessTheBoardNamesIt) {
  Board board = DefaultBoard();
  board.legacy_region_calls.push_back({"Lock", 0xF0000, 0x10000, true});
  {
    auto platform = Booted(board);
    S3CheckResult result = Check(*platform, ScriptRecords(*platform));
    ASSERT_EQ(result.unrestored.size(), 1u);
    EXPECT_EQ(result.unrestored[0].named.name, "pam0");
    EXPECT_EQ(result.unrestored[0].bits, 0x10u);
  }
  std::string error;
  RegisterSelector selector;
  ASSERT_TRUE(ParseRegisterSelector("0/0/0:0x80", &selector, &error)) << error;
  board.s3.restored_by_platform.push_back(selector);
  auto platform = Booted(board);
  S3CheckResult result = Check(*platform, ScriptRecords(*platform));
  EXPECT_TRUE(result.complete());
  EXPECT_TRUE(Names(result.restored_by_platform, "0/0/0 host bridge", "pam0"));
}

// Bits that hardware sets (write-1-to-clear status bits, bits the machine marks as its own) are
// reported apart, never as faults.
TEST(S3Check, HardwareOwnedBitsAreNotFaults) {
  auto platform = std::make_unique<Platform>(DefaultBoard());
  Machine& machine = platform->machine();
  ConfigSpace& igd = machine.FindFunction({0, 2, 0})->config();
  igd.SetWriteOneToClear(0x06, 2, 0xF900);
  machine.MarkHardwareOwned({0, 2, 0}, 0x40, 4, 0x00000800, "training");
  machine.CapturePowerOnState();
  platform->Boot();
  igd.Set16(0x06, 0x8000);  // a parity error seen during the boot
  igd.Set32(0x40, 0x00000800);
  S3CheckResult result = Check(*platform, ScriptRecords(*platform));
  EXPECT_TRUE(result.complete());
  EXPECT_TRUE(Names(result.hardware_owned, "0/2/0 integrated graphics", "status"));
  auto training = std::find_if(result.hardware_owned.begin(), result.hardware_owned.end(),
                               [](const S3Register& r) { return r.reason == "training"; });
  ASSERT_NE(training, result.hardware_owned.end());
  EXPECT_EQ(training->named.id.offset, 0x40u);
  EXPECT_EQ(training->bits, 0x800u);
}

TEST(S3Check, MalformedRecordIsReportedAndNothingCompared) {
  auto platform = Booted(DefaultBoard());
  std::vector<S3Record> records = ScriptRecords(*platform);
  records[3].record.width = 7;
  S3CheckResult result = Check(*platform, records);
  ASSERT_TRUE(result.replay.malformed);
  EXPECT_EQ(result.replay.malformed->index, 3u);
  EXPECT_TRUE(result.unrestored.empty());
  EXPECT_TRUE(result.restored.empty());
}

// The board's entries must fit its machine; the error points at the entry.
TEST(S3Check, BoardEntryTheMachineLacksIsAnError) {
  const char* entries[] = {"5/0/0:command", "0/2/0:bus_numbers"};
  for (const char* text : entries) {
    Board board = DefaultBoard();
    RegisterSelector selector;
    std::string error;
    ASSERT_TRUE(ParseRegisterSelector(text, &selector, &error)) << error;
    selector.line = 12;
    selector.column = 3;
    board.s3.restored_by_platform.push_back(selector);
    auto platform = Booted(board);
    S3CheckResult result;
    EXPECT_FALSE(RunS3Check(*platform, ScriptRecords(*platform), &result, &error)) << text;
    EXPECT_NE(error.find("built-in:12:3:"), std::string::npos) << error;
    EXPECT_NE(error.find(text), std::string::npos) << error;
  }
}

TEST(S3Check, BitsAreDescribedAsRanges) {
  EXPECT_EQ(DescribeBits(0x10), "bit 4");
  EXPECT_EQ(DescribeBits(0x33), "bits 5:4, 1:0");
  EXPECT_EQ(DescribeBits(0xA0000000), "bits 31, 29");
  EXPECT_EQ(DescribeBits(0x8000000000000001ULL), "bits 63, 0");
}

}  // namespace
}  // namespace sim
