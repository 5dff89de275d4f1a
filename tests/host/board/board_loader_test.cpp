// Board files: the default board, fields by meaning, and errors that name the file and line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/board/board_loader.h"

namespace {

// Checks the built-in board by searching its function lists instead of relying on their order or
// size.
TEST(BoardLoader, DefaultBoardIsADesktopWithIgdAndOnePegPort) {
  sim::Board board = sim::DefaultBoard();
  EXPECT_EQ(board.source, "built-in");
  bool igd = false, peg = false, below_peg = false;
  // The flags are gathered with |= over both lists, so a device may be described in either one.
  // The PEG port at 0/1/0 and the device on bus 1 can come from pci or from pcie.
  for (const sim::PciFunctionSpec& f : board.pci) {
    igd |= f.location == sim::PciLocation{0, 2, 0};
    peg |= f.location == sim::PciLocation{0, 1, 0};
    below_peg |= f.location.bus == 1;
  }
  for (const sim::PcieFunctionModel& f : board.pcie) {
    peg |= f.location == sim::PciLocation{0, 1, 0} && f.kind == sim::PcieKind::kRootPort;
    below_peg |= f.location.bus == 1;
  }
  EXPECT_TRUE(igd);
  EXPECT_TRUE(peg);
  EXPECT_TRUE(below_peg);
  EXPECT_TRUE(board.sa_data_hob.present);
  EXPECT_TRUE(board.policy.present);
}

// Each section contributes a few fields, with hex and decimal numbers mixed, and the checks read
// them back from the parsed structures without building a platform.
TEST(BoardLoader, ReadsFieldsByMeaningAndHexNumbers) {
  const char* text = R"(
name = "t"
[cpu]
signature = 0x000C05A2
pkg_cst_config_control = 0x87
[host_bridge]
mchbar = 0xFED10001
pam = [1, 2, 3, 4, 5, 6, 7]
tseg_mb = 8
[machine]
unclaimed_reads = "zero"
[hob.sa_data]
defer_pcie_init = 1
peg_acpi_flags = [0x10, 0x20, 0x30]
[policy.graphics]
panel_type = 0x2B
[[policy.pcie.peg_power_mgmt]]
ltr_enable = 1
obff_enable = 0
[protocols]
pci_enumeration = "before"
system_table_revision = "1.10"
pcie_deferral_port = 0xB2
[[pci]]
location = "1/0/0"
vendor_id = 0x6D00
register = [{ offset = 0x18, width = 32, value = 0x00020100, writable = 0x00FFFFFF }]
[[pcie]]
location = "0/1/0"
type = "root_port"
secondary_bus = 1
subordinate_bus = 1
)";
  sim::Board board;
  sim::BoardError error;
  ASSERT_TRUE(sim::LoadBoardText(text, "t.toml", &board, &error)) << error.ToString();
  EXPECT_EQ(board.cpu.signature, 0x000C05A2u);
  // This field has no member of its own on the cpu; it is stored in the MSR map under 0xE2.
  EXPECT_EQ(board.cpu.msrs.at(0xE2), 0x87u);
  EXPECT_EQ(board.host_bridge.mchbar, 0xFED10001u);
  // Index 6 is the last of the seven entries, so this also shows that the array was read to its
  // end.
  EXPECT_EQ(board.host_bridge.pam[6], 7);
  EXPECT_EQ(board.host_bridge.tseg_mb, 8u);
  // The word "zero" becomes the byte that unclaimed reads return.
  EXPECT_EQ(board.unclaimed_read_byte, 0x00);
  EXPECT_EQ(board.sa_data_hob.defer_pcie_init, 1);
  EXPECT_EQ(board.sa_data_hob.peg_acpi_flags[2], 0x30);
  EXPECT_EQ(board.policy.graphics.panel_type, 0x2B);
  // The first [[policy.pcie.peg_power_mgmt]] table fills record 0, the next would fill record 1.
  EXPECT_EQ(board.policy.pcie.peg_power_mgmt[0].ltr_enable, 1);
  EXPECT_EQ(board.protocols.pci_enumeration, sim::PciEnumerationTiming::kBeforeEntryPoint);
  // The revision is split at the dot and not read as a decimal fraction: "1.10" gives major 1 in
  // the upper 16 bits and minor 10 in the lower, 0x0001000A.
  EXPECT_EQ(board.protocols.system_table_revision, (1u << 16) | 10);
  // The port is optional; value_or(0) makes an absent one fail the comparison instead of throwing.
  EXPECT_EQ(board.protocols.pcie_deferral_port.value_or(0), 0xB2);
  ASSERT_EQ(board.pci.size(), 1u);
  EXPECT_EQ(board.pci[0].location, (sim::PciLocation{1, 0, 0}));
  ASSERT_EQ(board.pci[0].registers.size(), 1u);
  EXPECT_EQ(board.pci[0].registers[0].writable.value_or(0), 0x00FFFFFFu);
}

TEST(BoardLoader, ErrorsNameTheFileLineAndProblem) {
  struct Case {
    const char* text;
    int line;
    const char* message_part;
  };
  const Case cases[] = {
      {"name = \"x\"\n[cpu]\nsignatur = 1\n", 3, "unknown field 'cpu.signatur'"},
      {"[host_bridge]\n\npam = [1, 2]\n", 3, "array of 7"},
      {"[cpu]\nsignature = \"fast\"\n", 2, "must be an integer"},
      {"[hob.sa_data]\ndefer_pcie_init = 256\n", 2, "out of range"},
      {"[[pci]]\nlocation = \"0/32/0\"\n", 2, "bus/device/function"},
      {"[[pci]]\nname = \"no location\"\n", 1, "needs a location"},
      {"[protocols]\npci_enumeration = \"sometimes\"\n", 2, "\"after\", \"before\" or \"never\""},
      {"[cpu\nsignature = 1\n", 1, ""},  // TOML syntax error
      {"[[pci]]\nlocation = \"0/2/0\"\nregister = [{ offset = 0xFFE, width = 32 }]\n", 3,
       "outside the 4 KB"},
      // 64 MB of graphics data and 8 MB of GTT stolen memory under a TOLUD of 128 MB leave
      // 56 MB: a 56 MB TSEG leaves no DRAM.
      {"[host_bridge]\ntolud = 0x08000000\ngraphics_control = 0x02C0\ntseg_mb = 56\n", 4,
       "leaves no DRAM below TOLUD"},
      {"[machine]\nunclaimed_reads = \"ones\"\n", 2, "\"all_ones\" or \"zero\""},
  };
  for (const Case& c : cases) {
    sim::Board board;
    sim::BoardError error;
    EXPECT_FALSE(sim::LoadBoardText(c.text, "bad.toml", &board, &error)) << c.text;
    EXPECT_EQ(error.file, "bad.toml");
    EXPECT_EQ(error.line, c.line) << c.text << " -> " << error.ToString();
    // An empty message_part matches at position 0, so the syntax error case checks the file and
    // line but leaves the parser's wording open.
    EXPECT_NE(error.message.find(c.message_part), std::string::npos)
        << c.text << " -> " << error.ToString();
    // Searching backwards from position 0 can match only at the start, so this requires the
    // printed error to begin with "bad.toml:" and the line.
    EXPECT_EQ(error.ToString().rfind("bad.toml:" + std::to_string(c.line), 0), 0u);
  }
}

TEST(BoardLoader, MissingFileIsAnError) {
  sim::Board board;
  sim::BoardError error;
  EXPECT_FALSE(sim::LoadBoardFile("/nonexistent/board.toml", &board, &error));
  // With no text to point into, the error still carries the path it was asked to read.
  EXPECT_EQ(error.file, "/nonexistent/board.toml");
  EXPECT_NE(error.message.find("cannot read the board file"), std::string::npos);
  // A directory opens as a stream on Linux; it must still be refused, not boot an empty board.
  EXPECT_FALSE(sim::LoadBoardFile(SADXE_SOURCE_DIR "/boards", &board, &error));
  EXPECT_NE(error.message.find("directory"), std::string::npos);
}

TEST(BoardLoader, EverySampleBoardLoads) {
  // Walks the directory at run time, so a newly added sample is covered without editing this test.
  // Files with another extension are skipped.
  for (const auto& entry : std::filesystem::directory_iterator(SADXE_SOURCE_DIR "/boards")) {
    if (entry.path().extension() != ".toml") {
      continue;
    }
    sim::Board board;
    sim::BoardError error;
    EXPECT_TRUE(sim::LoadBoardFile(entry.path().string(), &board, &error)) << error.ToString();
  }
}

}  // namespace
