// The SSDT loaders over firmware volumes built in the test: which tables are installed, in which
// order, how "SaSsdt" is patched, the statuses, and that every section buffer is released.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "driver/acpi/firmware_file.h"
#include "driver/acpi/ssdt.h"
#include "driver/core/driver_state.h"
#include "driver/core/library_init.h"
#include "driver/core/sg_root_port.h"
#include "driver/platform/debug_log.h"
#include "host/boot/platform.h"
#include "host/boot/platform_protocols.h"
#include "host/firmware/acpi_table_service.h"
#include "host/firmware/firmware_volumes.h"
#include "tests/support/acpi_fixtures.h"
#include "tests/support/log_lines.h"

namespace {

using sadxe_test::AcpiTable;
using sadxe_test::Concat;
using sadxe_test::File;
using sadxe_test::FindName;
using sadxe_test::SaNvsRegionAml;
using sadxe_test::Section;

const std::string kSaSsdtId("SaSsdt \0", 8);
const std::string kPegSsdtId("PegSsdt\0", 8);
const std::string kSgPegId("SgPeg\0\0\0", 8);
const std::string kSgRpSsdtId("SgRpSsdt", 8);
constexpr EFI_GUID kUnrelatedFileGuid = {0x0BADF11E, 0x1234, 0x5678, {1, 1, 2, 3, 5, 8, 13, 21}};

// Some AML-looking body bytes that a test can tell apart.
std::vector<uint8_t> Body(uint8_t marker, size_t size = 16) {
  return std::vector<uint8_t>(size, marker);
}

sim::FirmwareVolumeSpec Volume(std::vector<sim::FirmwareFileSpec> files) {
  sim::FirmwareVolumeSpec volume;
  volume.files = std::move(files);
  return volume;
}

// The installed copy without its checksum byte, to compare with the section it came from.
std::vector<uint8_t> WithoutChecksum(std::vector<uint8_t> bytes) {
  bytes[kAcpiHeaderChecksumOffset] = 0;
  return bytes;
}

class SsdtTest : public ::testing::Test {
 protected:
  // Builds the platform and brings up the driver's library state, without the entry point, so
  // that each test calls one loader on its own.
  void Start(const sim::Board& board, uint64_t area = 0x40100000) {
    platform_ = std::make_unique<sim::Platform>(board);
    PlatformLibraryInit(platform_->dxe().image_handle(), platform_->dxe().system_table());
    // The loaders only take the area's address; they never reach into it.
    gSaCore.SaNvsAreaProtocol.Area = reinterpret_cast<SA_NVS_AREA*>(area);
  }
  void Start(std::vector<sim::FirmwareVolumeSpec> volumes, uint64_t area = 0x40100000) {
    Start(sadxe_test::BoardWithVolumes(std::move(volumes)), area);
  }

  sim::AcpiTableService& acpi() { return *platform_->protocols().acpi_tables(); }
  sim::FirmwareVolumes& volumes() { return *platform_->protocols().firmware_volumes(); }
  std::vector<const sim::AcpiTableRecord*> Installed() { return acpi().Installed(); }

  // Every section buffer handed to the driver was freed, and nothing else the driver got
  // (the handle buffer) is left either.
  void ExpectBuffersReleased() {
    EXPECT_TRUE(platform_->dxe().Leaks().empty());
    for (const sim::SectionReadRecord& read : volumes().section_reads()) {
      if (read.buffer == 0)
        continue;
      bool freed = false;
      for (const sim::AllocationRecord& allocation : platform_->dxe().allocations()) {
        if (allocation.address == read.buffer && allocation.owner == sim::Owner::kDriver) {
          freed = allocation.freed;
        }
      }
      EXPECT_TRUE(freed) << "section " << read.instance << " buffer not freed";
    }
  }

  std::unique_ptr<sim::Platform> platform_;
};

TEST_F(SsdtTest, EveryPegSsdtIsInstalledInSectionOrder) {
  std::vector<uint8_t> first = AcpiTable("SSDT", kPegSsdtId, Body(0x11));
  std::vector<uint8_t> other = AcpiTable("SSDT", kSgPegId, Body(0x22));
  std::vector<uint8_t> second = AcpiTable("SSDT", kPegSsdtId, Body(0x33, 40));
  Start({Volume({File(kPegSsdtFileGuid, {Section(first), Section(other), Section(second)})})});

  EXPECT_EQ(LoadPegSsdt(&kPegSsdtFileGuid), EFI_SUCCESS);
  auto installed = Installed();
  ASSERT_EQ(installed.size(), 2u);
  EXPECT_EQ(WithoutChecksum(installed[0]->bytes), first);
  EXPECT_EQ(WithoutChecksum(installed[1]->bytes), second);
  for (const auto* table : installed)
    EXPECT_TRUE(sim::AcpiChecksumValid(table->bytes));
  // The walk goes on to the section read that fails past the last one.
  EXPECT_EQ(volumes().section_reads().size(), 4u);
  ExpectBuffersReleased();
}

TEST_F(SsdtTest, OemTableIdPaddedWithABlankIsNotSaSsdt) {
  std::vector<uint8_t> body = Concat({Body(0x10, 4), SaNvsRegionAml(), Body(0x10, 4)});
  Start({Volume({File(kSaSsdtFileGuid, {Section(AcpiTable("SSDT", "SaSsdt  ", body))})})});
  EXPECT_EQ(LoadSaSsdt(), EFI_NOT_FOUND);  // the failing read past the only section
  EXPECT_TRUE(Installed().empty());
  ExpectBuffersReleased();
}

TEST_F(SsdtTest, OnlyTheFirstSaSsdtWithASanvRegionIsInstalled) {
  std::vector<uint8_t> without_region = AcpiTable("SSDT", kSaSsdtId, Body(0x01, 32));
  std::vector<uint8_t> with_region =
      AcpiTable("SSDT", kSaSsdtId, Concat({Body(0x02, 8), SaNvsRegionAml()}));
  std::vector<uint8_t> later =
      AcpiTable("SSDT", kSaSsdtId, Concat({Body(0x03, 8), SaNvsRegionAml()}));
  Start({Volume(
      {File(kSaSsdtFileGuid, {Section(without_region), Section(with_region), Section(later)})})});

  EXPECT_EQ(LoadSaSsdt(), EFI_SUCCESS);
  auto installed = Installed();
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_EQ(installed[0]->bytes[36], 0x02);
  EXPECT_EQ(volumes().section_reads().size(), 2u) << "the walk stops at the installed table";
  ExpectBuffersReleased();
}

TEST_F(SsdtTest, OnlyTheFirstSanvIsPatched) {
  std::vector<uint8_t> body = Concat({Body(0x5A, 3), SaNvsRegionAml(0x11111111, 0x2222),
                                      Body(0x5A, 5), SaNvsRegionAml(0x33333333, 0x4444)});
  Start({Volume({File(kSaSsdtFileGuid, {Section(AcpiTable("SSDT", kSaSsdtId, body))})})},
        0x40200000);
  ASSERT_EQ(LoadSaSsdt(), EFI_SUCCESS);
  ASSERT_EQ(Installed().size(), 1u);
  const std::vector<uint8_t>& table = Installed()[0]->bytes;
  long first = FindName(table, "SANV");
  long second = FindName(table, "SANV", first + 1);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, first);
  EXPECT_EQ(sadxe_test::Read32(table, first + 6), 0x40200000u);
  EXPECT_EQ(sadxe_test::Read16(table, first + 11), 500u);
  EXPECT_EQ(sadxe_test::Read32(table, second + 6), 0x33333333u);
  EXPECT_EQ(sadxe_test::Read16(table, second + 11), 0x4444u);
}

TEST_F(SsdtTest, AreaAddressAndLengthArePatchedLittleEndian) {
  std::vector<uint8_t> source =
      AcpiTable("SSDT", kSaSsdtId, Concat({Body(0x00, 6), SaNvsRegionAml()}));
  Start({Volume({File(kSaSsdtFileGuid, {Section(source)})})}, 0x7AF3B018);
  ASSERT_EQ(LoadSaSsdt(), EFI_SUCCESS);
  ASSERT_EQ(Installed().size(), 1u);
  const std::vector<uint8_t>& table = Installed()[0]->bytes;
  long name = FindName(table, "SANV");
  ASSERT_GE(name, 0);
  std::vector<uint8_t> offset(table.begin() + name + 6, table.begin() + name + 10);
  std::vector<uint8_t> length(table.begin() + name + 11, table.begin() + name + 13);
  EXPECT_EQ(offset, (std::vector<uint8_t>{0x18, 0xB0, 0xF3, 0x7A}));
  EXPECT_EQ(length, (std::vector<uint8_t>{0xF4, 0x01}));
  // Nothing but the two fields (and the checksum the service sets) changed.
  std::vector<uint8_t> expected = source;
  std::copy(offset.begin(), offset.end(), expected.begin() + name + 6);
  std::copy(length.begin(), length.end(), expected.begin() + name + 11);
  EXPECT_EQ(WithoutChecksum(table), expected);
  EXPECT_TRUE(sim::AcpiChecksumValid(table));
}

// "SANV" too close to the end for its region fields, or before offset 3, is no region.
TEST_F(SsdtTest, SanvWhoseFieldsLeaveTheTableIsNoRegion) {
  std::vector<uint8_t> truncated_region = SaNvsRegionAml();
  truncated_region.resize(12);  // one byte of the length missing
  Start({Volume(
      {File(kSaSsdtFileGuid,
            {Section(AcpiTable("SSDT", kSaSsdtId, Concat({Body(0x00, 4), truncated_region})))})})});
  EXPECT_EQ(LoadSaSsdt(), EFI_NOT_FOUND);
  EXPECT_TRUE(Installed().empty());

  std::vector<uint8_t> early(20, 0);
  std::memcpy(early.data() + 2, "SANV", 4);
  EXPECT_EQ(FindSaNvsRegion(early.data(), early.size()), nullptr);
  std::memcpy(early.data() + 3, "SANV", 4);
  EXPECT_EQ(FindSaNvsRegion(early.data(), early.size()), early.data() + 3);
}

// Sections that are no whole table are passed over: nothing is read or copied past them.
TEST_F(SsdtTest, SectionsThatAreNoWholeTableArePassedOver) {
  struct Case {
    const char* what;
    std::vector<uint8_t> section;
  };
  std::vector<uint8_t> long_claim = AcpiTable("SSDT", kPegSsdtId, Body(0x44));
  long_claim[4] = static_cast<uint8_t>(long_claim.size() + 64);  // Length beyond the section
  std::vector<uint8_t> short_claim = AcpiTable("SSDT", kPegSsdtId, Body(0x45));
  short_claim[4] = 20;  // Length inside the header
  std::vector<uint8_t> tiny(20, 0);
  std::memcpy(tiny.data() + 16, "PegS", 4);
  std::vector<Case> cases = {{"Length past the section", long_claim},
                             {"Length below the header", short_claim},
                             {"shorter than a header", tiny}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> good = AcpiTable("SSDT", kPegSsdtId, Body(0x46));
    Start({Volume({File(kPegSsdtFileGuid, {Section(c.section), Section(good)})})});
    EXPECT_EQ(LoadPegSsdt(&kPegSsdtFileGuid), EFI_SUCCESS);
    auto installed = Installed();
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(WithoutChecksum(installed[0]->bytes), good);
    ExpectBuffersReleased();
  }
}

TEST_F(SsdtTest, SwitchableGraphicsFileFollowsTheChipsetSeries) {
  struct Case {
    uint16_t lpc_device_id;
    const char* expected_id;
  };
  // 0x5B40: a series-2 row; 0x5A40: a series-1 row; 0x1234: no row (series 0xFF).
  for (const Case& c : {Case{0x5B40, "SgRpSsdt"}, Case{0x5A40, "SgPeg"}, Case{0x1234, "SgPeg"}}) {
    SCOPED_TRACE(c.lpc_device_id);
    sim::Board board = sadxe_test::BoardWithVolumes(
        {Volume({File(kSgPegSsdtFileGuid, {Section(AcpiTable("SSDT", kSgPegId, Body(1))),
                                           Section(AcpiTable("SSDT", kSgRpSsdtId, Body(2)))}),
                 File(kSgRpSsdtFileGuid, {Section(AcpiTable("SSDT", kSgRpSsdtId, Body(3))),
                                          Section(AcpiTable("SSDT", kSgPegId, Body(4)))})})});
    board.chipset.lpc_device_id = c.lpc_device_id;
    for (sim::PciFunctionSpec& function : board.pci) {
      if (function.location == sim::PciLocation{0, 31, 0})
        function.device_id = c.lpc_device_id;
    }
    Start(board);
    EXPECT_EQ(LoadSgSsdt(), EFI_SUCCESS);
    auto installed = Installed();
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(sim::AcpiOemTableIdText(installed[0]->bytes), c.expected_id);
    // Each file holds one table of each kind: the one installed is the file's own kind.
    uint8_t expected_marker = std::string(c.expected_id) == "SgPeg" ? 1 : 3;
    EXPECT_EQ(installed[0]->bytes[36], expected_marker);
  }
}

TEST_F(SsdtTest, MissingServiceOrVolumes) {
  sim::Board no_acpi = sadxe_test::BoardWithVolumes(
      {Volume({File(kSaSsdtFileGuid, {Section(AcpiTable("SSDT", kSaSsdtId, SaNvsRegionAml()))}),
               File(kPegSsdtFileGuid, {Section(AcpiTable("SSDT", kPegSsdtId, Body(1)))})})});
  no_acpi.protocols.acpi_table = false;
  Start(no_acpi);
  EXPECT_EQ(LoadSaSsdt(), EFI_NOT_FOUND);
  EXPECT_EQ(volumes().read_file_calls(), 0u) << "no volume is touched without the service";
  EXPECT_EQ(LoadPegSsdt(&kPegSsdtFileGuid), EFI_SUCCESS);
  EXPECT_TRUE(volumes().section_reads().empty());
  EXPECT_TRUE(platform_->dxe().Leaks().empty());

  Start(std::vector<sim::FirmwareVolumeSpec>{});
  EXPECT_EQ(LoadSaSsdt(), EFI_NOT_FOUND);
  EXPECT_EQ(LoadPegSsdt(&kPegSsdtFileGuid), EFI_NOT_FOUND);
  EXPECT_EQ(LoadSgSsdt(), EFI_NOT_FOUND);
  EXPECT_TRUE(Installed().empty());
}

// Volumes exist but none holds the "SaSsdt" file: the failing ReadFile status comes back, and no
// section of another file is read in its place.
TEST_F(SsdtTest, SaSsdtInNoVolume) {
  std::vector<uint8_t> peg = AcpiTable("SSDT", kPegSsdtId, Body(1));
  Start({Volume({File(kUnrelatedFileGuid, {Section(Body(9))})}),
         Volume({File(kPegSsdtFileGuid, {Section(peg)})})});
  EXPECT_EQ(LoadSaSsdt(), EFI_NOT_FOUND);
  EXPECT_EQ(volumes().read_file_calls(), 2u) << "every volume is asked";
  EXPECT_TRUE(volumes().section_reads().empty());
  EXPECT_TRUE(Installed().empty());
  ExpectBuffersReleased();
}

TEST_F(SsdtTest, FileIsFoundInALaterVolume) {
  std::vector<uint8_t> region_table =
      AcpiTable("SSDT", kSaSsdtId, Concat({Body(7, 4), SaNvsRegionAml()}));
  Start({Volume({File(kUnrelatedFileGuid, {Section(Body(9))})}),
         Volume({File(kSaSsdtFileGuid, {Section(region_table)})})});
  EXPECT_EQ(LoadSaSsdt(), EFI_SUCCESS);
  EXPECT_EQ(Installed().size(), 1u);
  ASSERT_EQ(volumes().section_reads().size(), 1u);
  EXPECT_EQ(volumes().section_reads()[0].volume, 1u);
  ExpectBuffersReleased();
}

// ReadFile warnings: "SaSsdt" takes only EFI_SUCCESS, the others any status without the error bit.
TEST_F(SsdtTest, ReadFileWarningRefusedForSaSsdtAcceptedForPegSsdt) {
  Start(
      {Volume({File(kSaSsdtFileGuid,
                    {Section(AcpiTable("SSDT", kSaSsdtId, Concat({Body(0, 4), SaNvsRegionAml()})))},
                    EFI_WARN_STALE_DATA),
               File(kPegSsdtFileGuid, {Section(AcpiTable("SSDT", kPegSsdtId, Body(1)))},
                    EFI_WARN_STALE_DATA)})});
  EXPECT_EQ(LoadSaSsdt(), EFI_WARN_STALE_DATA);
  EXPECT_TRUE(Installed().empty());
  EXPECT_EQ(LoadPegSsdt(&kPegSsdtFileGuid), EFI_SUCCESS);
  ASSERT_EQ(Installed().size(), 1u);
  EXPECT_EQ(sim::AcpiOemTableIdText(Installed()[0]->bytes), "PegSsdt");
}

// A section warning ends each walk once the section has been examined.
TEST_F(SsdtTest, SectionWarningEndsTheWalkAfterTheSection) {
  std::vector<uint8_t> region_table =
      AcpiTable("SSDT", kSaSsdtId, Concat({Body(7, 4), SaNvsRegionAml()}));
  Start({Volume({File(kSaSsdtFileGuid,
                      {Section(AcpiTable("SSDT", kPegSsdtId, Body(1)), EFI_WARN_BUFFER_TOO_SMALL),
                       Section(region_table)}),
                 File(kPegSsdtFileGuid,
                      {Section(AcpiTable("SSDT", kPegSsdtId, Body(2)), EFI_WARN_BUFFER_TOO_SMALL),
                       Section(AcpiTable("SSDT", kPegSsdtId, Body(3)))})})});
  EXPECT_EQ(LoadSaSsdt(), EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_TRUE(Installed().empty());
  EXPECT_EQ(LoadPegSsdt(&kPegSsdtFileGuid), EFI_SUCCESS);
  ASSERT_EQ(Installed().size(), 1u);
  EXPECT_EQ(Installed()[0]->bytes[36], 2) << "the warned section is still installed";
  EXPECT_EQ(volumes().section_reads().size(), 2u) << "one read per walk";
  ExpectBuffersReleased();
}

// A file that keeps yielding sections: the walks stop at kMaxRawSectionInstances, as at a
// file's last section, and say so in the debug log.
TEST_F(SsdtTest, SectionWalksStopAtTheSectionBound) {
  std::vector<sim::FirmwareSectionSpec> peg;
  std::vector<sim::FirmwareSectionSpec> unpatchable;
  for (size_t i = 0; i < kMaxRawSectionInstances + 4; ++i) {
    peg.push_back(Section(AcpiTable("SSDT", kPegSsdtId, Body(static_cast<uint8_t>(i)))));
    unpatchable.push_back(Section(AcpiTable("SSDT", kSaSsdtId, Body(1))));
  }
  Start({Volume({File(kPegSsdtFileGuid, peg), File(kSaSsdtFileGuid, unpatchable)})});
  EXPECT_EQ(LoadPegSsdt(&kPegSsdtFileGuid), EFI_SUCCESS);
  EXPECT_EQ(Installed().size(), kMaxRawSectionInstances);
  EXPECT_EQ(LoadSaSsdt(), EFI_NOT_FOUND);
  EXPECT_EQ(volumes().section_reads().size(), 2 * kMaxRawSectionInstances);
  EXPECT_TRUE(sim::test::Logged(kDebugWarn, {"sections from 256 on not read", "EFI_NOT_FOUND"}))
      << sim::test::LogText();
  ExpectBuffersReleased();
}

TEST_F(SsdtTest, InstallationFailureEndsThePegWalkButNotSaSsdtSuccess) {
  Start({Volume(
      {File(kPegSsdtFileGuid, {Section(AcpiTable("SSDT", kPegSsdtId, Body(1))),
                               Section(AcpiTable("SSDT", kPegSsdtId, Body(2)))}),
       File(kSaSsdtFileGuid,
            {Section(AcpiTable("SSDT", kSaSsdtId, Concat({Body(0, 4), SaNvsRegionAml()})))})})});
  acpi().FailInstallFrom(1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(LoadPegSsdt(&kPegSsdtFileGuid), EFI_SUCCESS);
  EXPECT_EQ(acpi().install_calls(), 1u) << "the failed installation ends the walk";
  EXPECT_EQ(LoadSaSsdt(), EFI_SUCCESS) << "an installation failure of SaSsdt is not reported";
  EXPECT_TRUE(Installed().empty());
  ExpectBuffersReleased();
}

// An area the 32-bit region offset cannot reach, or none, leaves "SaSsdt" uninstalled.
TEST_F(SsdtTest, SaSsdtNeedsAnAreaBelow4GB) {
  for (uint64_t area : {uint64_t{0}, uint64_t{0xFFFFFF00}, uint64_t{0x100000000}}) {
    SCOPED_TRACE(area);
    Start({Volume({File(
              kSaSsdtFileGuid,
              {Section(AcpiTable("SSDT", kSaSsdtId, Concat({Body(0, 4), SaNvsRegionAml()})))})})},
          area);
    EXPECT_EQ(LoadSaSsdt(), EFI_NOT_FOUND);
    EXPECT_TRUE(Installed().empty());
  }
}

}  // namespace
