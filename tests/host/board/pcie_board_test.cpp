// The board-file side of the PEG hierarchy: [[pcie]] by meaning, the policy's latencies and
// override tables, pci_dump imports, and their errors; the dump format both ways.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "driver/core/policy.h"
#include "host/board/board_loader.h"
#include "host/machine/pci_dump.h"
#include "host/machine/pcie_topology.h"
#include "tests/support/pcie_fixture.h"

namespace {

using namespace pcietest;

// Latencies are written in nanoseconds and sizes in bytes, and the loader turns them into the
// codes that PCI Express capability fields hold.
TEST(PcieBoard, FunctionsAndPolicyByMeaning) {
  const char* text = R"(
[[pcie]]
location = "0/1/0"
type = "root_port"
secondary_bus = 1
subordinate_bus = 1
[[pcie]]
location = "1/0/0"
type = "endpoint"
max_payload = 512
aspm = "L1"
l0s_exit_ns = 64          # 64-128 ns: code 1
l1_exit_ns = 1500         # 1-2 us: code 1
l0s_acceptable_ns = 100   # at most 128 ns: code 1
l1_acceptable_ns = "unlimited"
slot_clock = false
ltr = true
[hob.sa_data]
max_payload_limit = [1, 0xFF, 0x09]
[mchbar]
host_latency = 0x12345678
[[policy.pcie.peg_power_mgmt]]
snoop_latency = 0x1003
non_snoop_latency = 0x0C40
ltr_enable = 1
[policy.pcie]
aspm_override = [{ vendor_id = 0x6D00, device_id = 0x1100, revision_id = 0x01, aspm_mask = 2 }]
)";
  sim::Board board;
  sim::BoardError error;
  ASSERT_TRUE(sim::LoadBoardText(text, "t.toml", &board, &error)) << error.ToString();
  ASSERT_EQ(board.pcie.size(), 2u);
  const sim::PcieFunctionModel& endpoint = board.pcie[1];
  // The code counts doublings of 128 bytes: 128 is 0, 256 is 1, 512 is 2.
  EXPECT_EQ(endpoint.max_payload_code, 2);
  // L0s is bit 0 and L1 is bit 1, so L1 alone is 2.
  EXPECT_EQ(endpoint.aspm_support, 2);
  EXPECT_EQ(endpoint.l0s_exit_code, 1);
  EXPECT_EQ(endpoint.l1_exit_code, 1);
  EXPECT_EQ(endpoint.l0s_acceptable_code, 1);
  // 7 is the highest code of the three-bit field and means no limit.
  EXPECT_EQ(endpoint.l1_acceptable_code, 7);
  EXPECT_FALSE(endpoint.slot_clock);
  EXPECT_TRUE(endpoint.ltr_extended_capability);
  EXPECT_EQ(board.sa_data_hob.max_payload_limit[2], 0x09);
  // host_latency is a name for MCHBAR offset 0x5D30, and the value is stored in the map under that
  // offset.
  EXPECT_EQ(board.mchbar.registers32.at(0x5D30), 0x12345678u);
  EXPECT_EQ(board.policy.pcie.peg_power_mgmt[0].non_snoop_latency, 0x0C40);
  ASSERT_TRUE(board.policy.pcie.aspm_override.has_value());
  EXPECT_EQ(board.policy.pcie.aspm_override->at(0).aspm_mask, 2);
  EXPECT_FALSE(board.policy.pcie.ltr_override.has_value()) << "absent = a null table pointer";
}

// The PcieConfig block the platform builds: latencies at +0/+2 of each record, table pointers
// at 0x28 and 0x30, each table ended by VendorId 0xFFFF.
TEST(PcieBoard, PcieConfigCarriesTheLatenciesAndTables) {
  Topology t;
  // Record 2 is filled, not record 0, so the offsets checked below also depend on the record size.
  t.board().policy.pcie.peg_power_mgmt[2] = {0x1234, 0x5678, 1, 1};
  t.board().policy.pcie.ltr_override =
      std::vector<sim::LtrOverrideSpec>{{0x6D00, 0x1100, 0x05, 0x8001, 0x8002}};
  auto platform = StartPlatform(t.board());
  VOID* found = nullptr;
  ASSERT_EQ(GetConfigBlock(platform->sa_policy(), &kPcieConfigGuid, &found), EFI_SUCCESS);
  const uint8_t* block = static_cast<const uint8_t*>(found);
  auto u16 = [](const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); };
  // Records start at 0x38 and take 8 bytes, so record 2 is at 0x38 + 16. Its non-snoop latency
  // follows 2 bytes later.
  EXPECT_EQ(u16(block + 0x38 + 16), 0x1234);
  EXPECT_EQ(u16(block + 0x38 + 18), 0x5678);
  uint64_t aspm = 0, ltr = 0;
  // The table pointers are stored as 64-bit values inside a byte block; memcpy reads them without
  // relying on alignment or type punning.
  std::memcpy(&aspm, block + 0x28, 8);
  std::memcpy(&ltr, block + 0x30, 8);
  // No ASPM override was given, so its pointer is null while the LTR pointer is set.
  EXPECT_EQ(aspm, 0u);
  ASSERT_NE(ltr, 0u);
  const uint8_t* entry = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(ltr));
  EXPECT_EQ(u16(entry + 0), 0x6D00);
  EXPECT_EQ(u16(entry + 4), 0x8001);
  EXPECT_EQ(u16(entry + 6), 0x8002);
  // The revision is third in the initializer but sits at +8 in the table, after the two latencies.
  // An entry takes 12 bytes, so the terminator's vendor ID is at +12.
  EXPECT_EQ(entry[8], 0x05);
  EXPECT_EQ(u16(entry + 12), 0xFFFF);
}

TEST(PcieBoard, ErrorsNameTheFileAndLine) {
  struct Case {
    const char* text;
    int line;
    const char* message_part;
  };
  const Case cases[] = {
      {"[[pcie]]\nlocation = \"1/0/0\"\ntype = \"bridge\"\n", 3, "must be \"root_port\""},
      {"[[pcie]]\nlocation = \"0/1/0\"\ntype = \"root_port\"\nmax_payload = 300\n", 4, "128, 256"},
      {"[[pcie]]\nlocation = \"0/1/0\"\nasppm = \"L1\"\n", 3, "unknown field"},
      {"[[pcie]]\nlocation = \"0/1/0\"\naspm = \"L2\"\n", 3, "\"L0s L1\""},
      {"[[pcie]]\nlocation = \"3/0/0\"\n", 2, "no [[pcie]] bridge or port"},
      {"[[pcie]]\nlocation = \"1/0/0\"\nsecondary_bus = 2\n", 3, "only a bridge"},
      {"[[pci]]\nlocation = \"0/1/0\"\n[[pcie]]\nlocation = \"0/1/0\"\ntype = \"root_port\"\n", 4,
       "repeats the location 0/1/0"},
      {"[[pcie]]\nlocation = \"0/1/0\"\nl1_acceptable_ns = \"soon\"\n", 3, "\"unlimited\""},
      {"pci_dump = \"missing.lspci\"\n", 1, "cannot read the PCI dump"},
  };
  for (const Case& c : cases) {
    sim::Board board;
    sim::BoardError error;
    EXPECT_FALSE(sim::LoadBoardText(c.text, "bad.toml", &board, &error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text << " -> " << error.ToString();
    EXPECT_NE(error.message.find(c.message_part), std::string::npos)
        << c.text << " -> " << error.ToString();
  }
}

// Gives each test a temporary directory of its own for board and dump files. SetUp creates it,
// Write puts files in it and returns their full path, and TearDown deletes it with its contents.
class DumpFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name keeps two tests of one run out of each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("sadxe-dump-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the loader opens it.
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  std::filesystem::path dir_;
};

TEST_F(DumpFiles, ImportedFunctionsKeepTheirBytesAndGetTheModel) {
  // An endpoint with its PCI Express capability at 0x40 (Link Control at 0x50).
  Write("one.lspci",
        "0000:01:00.0 Non-Volatile memory controller: vendor device\n"
        "00: 00 6d 00 11 00 00 10 00 01 02 08 01 00 00 00 00\n"
        "30: 00 00 00 00 40 00 00 00 00 00 00 00 00 00 00 00\n"
        "40: 10 00 02 00 01 00 00 00 00 00 00 00 00 0c 00 00\n"
        "50: 00 00 00 10 00 00 00 00 00 00 00 00 00 00 00 00\n"
        "e0: 5a a5 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n");
  // The dump is named without a directory and is found next to the board file. The mask entry
  // makes the low byte at 0xE4 writable.
  std::string board_file = Write("board.toml",
                                 "pci_dump = \"one.lspci\"\n"
                                 "[[pcie]]\nlocation = \"0/1/0\"\ntype = \"root_port\"\n"
                                 "secondary_bus = 1\nsubordinate_bus = 1\n"
                                 "[[pci_dump_mask]]\nlocation = \"1/0/0\"\noffset = 0xE4\n"
                                 "width = 16\nwritable = 0x00FF\n");
  sim::Board board;
  sim::BoardError error;
  ASSERT_TRUE(sim::LoadBoardFile(board_file, &board, &error)) << error.ToString();
  ASSERT_EQ(board.pci_dump.size(), 1u);
  EXPECT_EQ(board.pci_dump[0].location, (sim::PciLocation{1, 0, 0}));
  sim::Platform platform(board);
  sim::ConfigSpace& config = platform.machine().FindFunction({1, 0, 0})->config();
  // Dump bytes are in memory order, so 00 6d 00 11 reads as the little-endian value 0x11006D00.
  EXPECT_EQ(config.Read(0x00, 4), 0x11006D00u);
  EXPECT_EQ(config.Read(0xE0, 2), 0xA55Au);
  EXPECT_EQ(config.Read(0x100, 4), 0u) << "bytes the dump does not give read 0";
  config.Write(0x00, 4, 0xFFFFFFFF);  // IDs are read-only
  config.Write(0x4C, 4, 0xFFFFFFFF);  // Link Capabilities is read-only
  config.Write(0x50, 2, 0xFFFF);      // Link Control: the writable fields only
  config.Write(0xE0, 2, 0x1234);      // a register the model does not know is hardware's
  config.Write(0xE4, 2, 0x1234);      // unless the board gives its writable bits
  EXPECT_EQ(config.Read(0x00, 4), 0x11006D00u);
  EXPECT_EQ(config.Read(0x4C, 4), 0x00000C00u);
  // All ones were written; bits 2, 4, 5 and 12 to 15 are not writable in the model and stay 0.
  EXPECT_EQ(config.Read(0x50, 2), 0x0FCBu);
  EXPECT_EQ(config.Read(0xE0, 2), 0xA55Au);
  // The mask 0x00FF lets the low byte 0x34 through, and the high byte keeps the dump's 00.
  EXPECT_EQ(config.Read(0xE4, 2), 0x0034u);
}

TEST_F(DumpFiles, ErrorsNameTheDumpFileAndLine) {
  struct Case {
    const char* dump;
    int line;
    const char* message_part;
  };
  const Case cases[] = {
      {"00: 00 11\n", 1, "without a device line"},
      {"01:00.0 x\n00: 00 11 22\n05: 00\n", 3, "multiple of 0x10"},
      {"01:00.0 x\n00: 00 1\n", 2, "two-digit hex"},
      {"01:00.0 x\n00: 00\n\n01:00.0 again\n", 4, "dumped twice"},
      {"1:0.9 x\n", 1, "not a device name"},
  };
  for (const Case& c : cases) {
    Write("bad.lspci", c.dump);
    std::string board_file = Write("board.toml", "pci_dump = \"bad.lspci\"\n");
    sim::Board board;
    sim::BoardError error;
    EXPECT_FALSE(sim::LoadBoardFile(board_file, &board, &error)) << c.dump;
    // The error names the dump, although it was the board file that was loaded.
    EXPECT_EQ(error.file, (dir_ / "bad.lspci").string());
    EXPECT_EQ(error.line, c.line) << c.dump << " -> " << error.ToString();
    EXPECT_NE(error.message.find(c.message_part), std::string::npos) << error.ToString();
  }
  // A dumped function that the board file gives as well.
  Write("dup.lspci", "00:02.0 x\n00: 00 5a\n");
  // The dump's 00:02.0 and the board's 0/2/0 are the same function, and giving it twice is an
  // error instead of one copy replacing the other.
  std::string board_file =
      Write("dup.toml", "pci_dump = \"dup.lspci\"\n[[pci]]\nlocation = \"0/2/0\"\n");
  sim::Board board;
  sim::BoardError error;
  EXPECT_FALSE(sim::LoadBoardFile(board_file, &board, &error));
  EXPECT_NE(error.message.find("0/2/0"), std::string::npos) << error.ToString();
}

// Dumps a platform's machine to text, parses it again and compares each function's complete config
// space, so a change to one side of the format must be matched on the other.
TEST(PciDump, FormatAndParseRoundTrip) {
  Topology t;
  t.RootPort(0, 1, 1);
  t.Add(PcieKind::kEndpoint, {1, 0, 0}).ltr = true;
  sim::Platform platform(t.board());
  std::string text = sim::FormatPciDump(platform.machine());
  std::vector<sim::ParsedDumpFunction> parsed;
  int line = 0, column = 0;
  std::string error;
  ASSERT_TRUE(sim::ParsePciDump(text, &parsed, &line, &column, &error)) << line << ": " << error;
  // Equal counts rule out a function that the dump dropped, which the loop over the parsed ones
  // could not notice.
  ASSERT_EQ(parsed.size(), platform.machine().functions().size());
  for (const sim::ParsedDumpFunction& function : parsed) {
    const auto& bytes = platform.machine().FindFunction(function.location)->config().bytes();
    EXPECT_EQ(function.bytes, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  // The names are written without a PCI domain, while the parser also takes the longer
  // "0000:01:00.0" form used in the import test.
  EXPECT_EQ(text.substr(0, 8), "00:00.0 ");
  EXPECT_NE(text.find("\nff0: "), std::string::npos) << "offsets above 0xFF have three digits";
}

}  // namespace
