// The simulated platform's ACPI table protocol, firmware volumes and their board-file tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "driver/acpi/ssdt.h"
#include "driver/core/sg_root_port.h"
#include "driver/sequencing/pci_enum_complete.h"
#include "host/board/board_firmware.h"
#include "host/board/board_loader.h"
#include "host/boot/platform.h"
#include "host/boot/platform_protocols.h"
#include "host/firmware/acpi_table_service.h"
#include "host/firmware/firmware_volumes.h"
#include "tests/support/acpi_fixtures.h"
#include "tests/support/test_guids.h"

namespace {

using sadxe_test::AcpiTable;

// The service keeps its own bytes and works by key. Uninstalling clears a table's installed mark
// but keeps its record, so Installed() and tables() differ after the first successful uninstall.
TEST(AcpiTableService, InstallsACopyWithItsChecksumAndUninstallsByKey) {
  sim::Platform platform(sim::DefaultBoard());
  sim::AcpiTableService& service = *platform.protocols().acpi_tables();
  EFI_ACPI_TABLE_PROTOCOL* protocol = service.protocol();
  // The explicit length of 8 keeps the NUL bytes that pad the OEM table ID field; without it the
  // string would end after "Test". The payload starts at offset 36, behind the ACPI header.
  std::vector<uint8_t> table = AcpiTable("SSDT", std::string("Test\0\0\0\0", 8), {1, 2, 3, 250});
  // Offset 9 is the checksum byte of the ACPI header. The bytes of a valid table add up to 0
  // modulo 256.
  table[9] = 0x77;  // a stale checksum the service must replace

  UINTN key = 0;
  ASSERT_EQ(protocol->InstallAcpiTable(protocol, table.data(), table.size(), &key), EFI_SUCCESS);
  table[36] = 9;  // the caller's buffer is not the installed table
  ASSERT_EQ(service.Installed().size(), 1u);
  const std::vector<uint8_t>& copy = service.Installed()[0]->bytes;
  EXPECT_EQ(copy[36], 1);
  EXPECT_TRUE(sim::AcpiChecksumValid(copy));
  EXPECT_EQ(sim::AcpiOemTableIdText(copy), "Test");

  // A key that was not handed out must fail and leave the real table in place, which the next call
  // then removes.
  EXPECT_EQ(protocol->UninstallAcpiTable(protocol, key + 1), EFI_NOT_FOUND);
  EXPECT_EQ(protocol->UninstallAcpiTable(protocol, key), EFI_SUCCESS);
  // A key is spent after one successful uninstall.
  EXPECT_EQ(protocol->UninstallAcpiTable(protocol, key), EFI_NOT_FOUND);
  EXPECT_TRUE(service.Installed().empty());
  ASSERT_EQ(service.tables().size(), 1u);
  EXPECT_FALSE(service.tables()[0].installed) << "uninstalled tables stay listed";
}

// The size argument and the header's Length must agree exactly, and both must cover at least the
// 36-byte header. The table here has 36 + 8 = 44 bytes.
TEST(AcpiTableService, RejectsLengthsThatDisagree) {
  sim::Platform platform(sim::DefaultBoard());
  EFI_ACPI_TABLE_PROTOCOL* protocol = platform.protocols().acpi_tables()->protocol();
  std::vector<uint8_t> table = AcpiTable("SSDT", std::string(8, 'x'), std::vector<uint8_t>(8, 0));
  std::vector<uint8_t> header_only(table.begin(), table.begin() + 35);
  // Makes Length agree with the 35-byte buffer, so the case fails for being one byte short of a
  // header and not for a mismatch.
  header_only[4] = 35;
  std::vector<uint8_t> short_header = table;
  // Length is little-endian and the table is shorter than 256 bytes, so writing its low byte is
  // enough: 40 against an argument of 44.
  short_header[4] = static_cast<uint8_t>(table.size() - 4);
  struct Case {
    const char* what;
    void* buffer;
    UINTN size;
  };
  for (const Case& c : {Case{"shorter than a header", header_only.data(), header_only.size()},
                        Case{"argument below header Length", table.data(), table.size() - 1},
                        Case{"header Length below argument", short_header.data(), table.size()},
                        Case{"no buffer", nullptr, table.size()}}) {
    SCOPED_TRACE(c.what);
    UINTN key = 0;
    EXPECT_EQ(protocol->InstallAcpiTable(protocol, c.buffer, c.size, &key), EFI_INVALID_PARAMETER);
  }
  // A rejected table must leave no record at all; tables() would list even an uninstalled one.
  EXPECT_TRUE(platform.protocols().acpi_tables()->tables().empty());
}

// ReadFile: a null Buffer asks for the size, a null *Buffer makes it allocate the file's image.
// ReadSection: raw sections only, EFI_NOT_FOUND past the last one, the board's warning with the
// data. Both allocations belong to the caller and count as a leak until freed.
TEST(FirmwareVolumes, ReadSectionAllocatesForTheCallerAndEndsWithNotFound) {
  constexpr EFI_GUID kFile = sim::test::kArbitraryGuidB;
  sim::FirmwareVolumeSpec volume;
  // The file and its second section carry warning statuses. EFI warnings are not errors, so the
  // data must still be delivered along with them.
  volume.files.push_back(sadxe_test::File(
      kFile, {sadxe_test::Section({1, 2, 3}), sadxe_test::Section({4, 5}, EFI_WARN_STALE_DATA)},
      EFI_WARN_WRITE_FAILURE));
  sim::Platform platform(sadxe_test::BoardWithVolumes({volume}));
  EFI_FIRMWARE_VOLUME2_PROTOCOL* fv = platform.protocols().firmware_volumes()->protocol(0);

  VOID* buffer = nullptr;
  UINTN size = 0;
  EFI_FV_FILETYPE type = 0;
  EFI_FV_FILE_ATTRIBUTES attributes = 0;
  UINT32 authentication = 7;
  EXPECT_EQ(fv->ReadFile(fv, &kFile, nullptr, &size, &type, &attributes, &authentication),
            EFI_WARN_WRITE_FAILURE);
  // 3 + 2 bytes of section data.
  EXPECT_EQ(size, 5u) << "a null Buffer asks for the size only";
  EXPECT_TRUE(platform.dxe().Leaks().empty());
  // A null *Buffer: ReadFile allocates the file for the caller, who must free it.
  size = 0;
  EXPECT_EQ(fv->ReadFile(fv, &kFile, &buffer, &size, &type, &attributes, &authentication),
            EFI_WARN_WRITE_FAILURE);
  ASSERT_NE(buffer, nullptr);
  // The image is the data of both sections back to back.
  EXPECT_EQ(
      std::vector<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size),
      (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(platform.dxe().Leaks().size(), 1u) << "an unfreed file image is a leak";
  platform.dxe().boot_services()->FreePool(buffer);
  EXPECT_TRUE(platform.dxe().Leaks().empty());

  // One read by section type and index within that type. For an error status the data stays empty
  // and is not compared.
  struct Case {
    EFI_SECTION_TYPE type;
    UINTN instance;
    EFI_STATUS status;
    std::vector<uint8_t> data;
  };
  for (const Case& c :
       {Case{EFI_SECTION_RAW, 0, EFI_SUCCESS, {1, 2, 3}},
        Case{EFI_SECTION_RAW, 1, EFI_WARN_STALE_DATA, {4, 5}},
        Case{EFI_SECTION_RAW, 2, EFI_NOT_FOUND, {}}, Case{0x10 /* PE32 */, 0, EFI_NOT_FOUND, {}}}) {
    SCOPED_TRACE(c.instance);
    // Reset before each read: a null pointer asks for an allocation, and the error cases check
    // that it is still null afterwards.
    buffer = nullptr;
    size = 0;
    ASSERT_EQ(fv->ReadSection(fv, &kFile, c.type, c.instance, &buffer, &size, &authentication),
              c.status);
    // EFI_ERROR is false for EFI_WARN_STALE_DATA, so the second section goes on to the data
    // checks, while EFI_NOT_FOUND stops here with nothing to free.
    if (EFI_ERROR(c.status)) {
      EXPECT_EQ(buffer, nullptr);
      continue;
    }
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(
        std::vector<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size),
        c.data);
    EXPECT_EQ(platform.dxe().Leaks().size(), 1u) << "the caller owns the buffer";
    // Freeing inside the loop keeps the count of one leak valid for the next case.
    platform.dxe().boot_services()->FreePool(buffer);
    EXPECT_TRUE(platform.dxe().Leaks().empty());
  }
}

// Gives each test a directory of its own under the system's temporary directory, named after the
// test and removed with its contents afterwards. Board files and the section files they refer to
// are written there side by side.
class BoardFirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("sadxe-board-fw-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    // Binary mode keeps the bytes exactly as given, NULs and line ends included. The temporary
    // stream is closed at the end of this statement, so the file is complete before the path is
    // returned.
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }
  std::filesystem::path dir_;
};

TEST_F(BoardFirmwareTest, SectionsFromFixtureFileAndHex) {
  Write("extra.bin", std::string("\x01\x02\x03", 3));
  // The board names extra.bin without a directory, so the loader has to look for it beside the
  // board file and not in the working directory.
  std::string path = Write("board.toml", R"(
[[firmware_volume]]
[[firmware_volume.file]]
name = "mixed"
guid = "CA89914D-2317-452E-B245-36C6FB77A9C6"
read_file_status = "EFI_WARN_STALE_DATA"
sections = [ { fixture = "SaSsdt" }, { file = "extra.bin" },
             { hex = "0xAA, 0xbb cc", status = "EFI_WARN_BUFFER_TOO_SMALL" } ]
)");
  sim::Board board;
  sim::BoardError error;
  ASSERT_TRUE(sim::LoadBoardFile(path, &board, &error)) << error.ToString();
  ASSERT_EQ(board.firmware_volumes.size(), 1u);
  const sim::FirmwareFileSpec& file = board.firmware_volumes[0].files.at(0);
  // The status of the file and that of a section are separate settings; the third section's own
  // status is checked further down.
  EXPECT_EQ(file.read_file_status, EFI_WARN_STALE_DATA);
  ASSERT_EQ(file.raw_sections.size(), 3u);
  std::vector<uint8_t> fixture;
  std::string fixture_error;
  ASSERT_TRUE(sim::ReadFixture("SaSsdt", &fixture, &fixture_error)) << fixture_error;
  EXPECT_EQ(file.raw_sections[0].data, fixture);
  EXPECT_EQ(sim::AcpiOemTableIdText(fixture), "SaSsdt");
  EXPECT_EQ(file.raw_sections[1].data, (std::vector<uint8_t>{1, 2, 3}));
  // The hex text may mix 0x prefixes, commas, blanks and either letter case.
  EXPECT_EQ(file.raw_sections[2].data, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(file.raw_sections[2].status, EFI_WARN_BUFFER_TOO_SMALL);
}

TEST_F(BoardFirmwareTest, BadTablesNameTheLine) {
  struct Case {
    const char* what;
    const char* sections;
    const char* extra;
    int line;
    // A fragment, so that the rest of the message can be reworded without breaking the test.
    const char* message_part;
  };
  const Case cases[] = {
      {"unknown fixture", R"([ { fixture = "NoSuchTable" } ])", "", 5, "no compiled fixture"},
      {"odd hex", R"([ { hex = "ABC" } ])", "", 5, "pairs of hex digits"},
      {"two sources", R"([ { hex = "AB", file = "x" } ])", "", 5, "exactly one"},
      {"missing file", R"([ { file = "absent.bin" } ])", "", 5, "cannot read"},
      {"unknown key", R"([ { hex = "AB", colour = 1 } ])", "", 5, "colour"},
      {"error as ReadFile status", "[]", "read_file_status = \"EFI_NOT_FOUND\"", 6, "a warning"},
      {"unknown status", R"([ { hex = "AB", status = "EFI_MAYBE" } ])", "", 5, "status name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Adding or moving a line here shifts the expected line numbers in the table above.
    std::string text = std::string("[[firmware_volume]]\n[[firmware_volume.file]]\n") +
                       "guid = \"CA89914D-2317-452E-B245-36C6FB77A9C6\"\nname = \"f\"\n" +
                       "sections = " + c.sections + "\n" + c.extra + "\n";
    std::string path = Write("bad.toml", text);
    sim::Board board;
    sim::BoardError error;
    ASSERT_FALSE(sim::LoadBoardFile(path, &board, &error));
    EXPECT_EQ(error.line, c.line) << error.ToString();
    EXPECT_NE(error.ToString().find(c.message_part), std::string::npos) << error.ToString();
  }
}

// The sample boards show the outcomes they are named for.
TEST(SampleBoards, DeferredLinkAndChipsetRootPort) {
  sim::Board board;
  sim::BoardError error;
  ASSERT_TRUE(sim::LoadBoardFile(std::string(SADXE_SOURCE_DIR) + "/boards/deferred-link.toml",
                                 &board, &error))
      << error.ToString();
  {
    // The inner block destroys this platform before the second board is loaded and booted. The
    // outcome is read through a global accessor, so two live platforms would share it.
    sim::Platform platform(board);
    platform.Boot();
    EXPECT_EQ(GetPciEnumCompleteState()->Outcome, kPcieLinkConfigurationDeferred);
    // The deferral port is optional in a board; reading it here relies on the sample file setting
    // it.
    EXPECT_EQ(GetPciEnumCompleteState()->DeferralPort, *board.protocols.pcie_deferral_port);
  }
  ASSERT_TRUE(sim::LoadBoardFile(
      std::string(SADXE_SOURCE_DIR) + "/boards/sg-chipset-root-port.toml", &board, &error))
      << error.ToString();
  sim::Platform platform(board);
  platform.Boot();
  EXPECT_EQ(GetPciEnumCompleteState()->Outcome, kPcieLinkConfigurationDoneHere);
  // Fatal if there is no port, because the device and function numbers used below describe a port
  // that was found.
  ASSERT_TRUE(SgRootPortPresent());
  // The board's discrete device sits behind the chosen port.
  EXPECT_NE(platform.machine().FindFunction({0, GetSgRootPortState()->SgRootPortDevice,
                                             GetSgRootPortState()->SgRootPortFunction}),
            nullptr);
  EXPECT_EQ(GetSgRootPortState()->SgRootPortDevice, 28);
}

}  // namespace
