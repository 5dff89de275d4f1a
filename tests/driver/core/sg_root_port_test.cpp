// The switchable-graphics root port and the chipset series, from the processor, the chipset's
// device ID, SgRootPortNumber and the chipset's root-port function maps.
#include <gtest/gtest.h>

#include <map>

#include "driver/core/processor.h"
#include "driver/core/sg_root_port.h"
#include "driver/platform/pci_config.h"
#include "host/board/board_loader.h"
#include "host/boot/platform.h"

namespace {

constexpr uint32_t kOtherProcessor = 0x000D0671;  // outside kPegProcessorSignatures
constexpr uint16_t kSeries1Chipset = 0x5A47;      // masked: 0x5A40
constexpr uint16_t kSeries2Chipset = 0x5B5F;      // masked: 0x5B40
constexpr uint16_t kUnlistedChipset = 0x1234;

// The chipset's device ID is written in two places, the chipset description and the PCI function
// at 0/31/0, so that both ways of reading it agree. The signature and the root port number are the
// other inputs to the choice.
sim::Board SgBoard(uint32_t signature, uint16_t chipset, uint8_t root_port_number) {
  sim::Board board = sim::DefaultBoard();
  board.cpu.signature = signature;
  board.chipset.lpc_device_id = chipset;
  for (sim::PciFunctionSpec& function : board.pci) {
    if (function.location == sim::PciLocation{0, 31, 0})
      function.device_id = chipset;
  }
  board.sa_data_hob.sg_root_port_number = root_port_number;
  // Every group gets a distinct function map: root port k of the group at bits 4k+2..4k.
  board.chipset.root_port_function_maps = {{0x80, 0x00003210}, {0x81, 0x00000350},
                                           {0x82, 0x00007654}, {0x83, 0x00004321},
                                           {0x84, 0x00001111}, {0x85, 0x0000F6A5}};
  return board;
}

// One row of the table below. When present is false the test returns before it uses device and
// port_id, so those rows leave them 0.
struct RootPortCase {
  const char* name;
  uint32_t signature;
  uint16_t chipset;
  uint8_t root_port_number;
  bool present;
  uint8_t device;
  // A value of 0 means that no function map is consulted and function 0 is expected, as for the
  // PEG processor.
  uint8_t port_id;  // private register block holding the function map
};

class SgRootPort : public ::testing::TestWithParam<RootPortCase> {};

TEST_P(SgRootPort, ChosenDuringDriverStart) {
  const RootPortCase& c = GetParam();
  sim::Board board = SgBoard(c.signature, c.chipset, c.root_port_number);
  sim::Platform platform(board);
  platform.RunEntryPoint();

  // This has to be an ASSERT: the branches below follow the expected presence and make sense only
  // if the driver agrees with it.
  ASSERT_EQ(SgRootPortPresent(), c.present);
  if (!c.present) {
    EXPECT_EQ(GetSgRootPortState()->SgRootPortDevice, kSgRootPortNone);
    EXPECT_EQ(GetSgRootPortState()->SgRootPortFunction, kSgRootPortNone);
    return;
  }
  EXPECT_EQ(GetSgRootPortState()->SgRootPortDevice, c.device);
  uint8_t expected_function = 0;
  if (c.port_id != 0) {
    uint32_t map = board.chipset.root_port_function_maps.at(c.port_id);
    // Each group has four ports with four bits apiece, of which the low three are the function.
    // Port 5 uses map 0x81: 5 % 4 is 1, so 0x350 is shifted right by 4 to 0x35, and AND 7 gives
    // function 5. Port 23 uses map 0x85: 0xF6A5 shifted by 12 is 0xF, which gives 7, so the mask
    // matters.
    expected_function = (map >> (4 * (c.root_port_number % 4))) & 7;
  }
  EXPECT_EQ(GetSgRootPortState()->SgRootPortFunction, expected_function);
}

// GoogleTest finds this overload through the parameter's namespace and prints the case name in
// place of the structure's raw bytes.
void PrintTo(const RootPortCase& c, std::ostream* os) {
  *os << c.name;
}

// Port numbers count from 0, so the rows sit on both sides of each limit: 15 and 16 for series 2,
// 23 and 24 for series 1. The map follows the number divided by 4, for example 23 / 4 = 5 for
// 0x85. The names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, SgRootPort,
    ::testing::Values(
        RootPortCase{"PegProcessor", kPegProcessorSignatures[0], kSeries1Chipset, 5, true, 1, 0},
        RootPortCase{"Port5", kOtherProcessor, kSeries1Chipset, 5, true, 28, 0x81},
        RootPortCase{"Series2Port16Rejected", kOtherProcessor, kSeries2Chipset, 16, false, 0, 0},
        RootPortCase{"Series2Port15", kOtherProcessor, kSeries2Chipset, 15, true, 29, 0x83},
        RootPortCase{"Series1Port23", kOtherProcessor, kSeries1Chipset, 23, true, 27, 0x85},
        RootPortCase{"UnlistedChipsetPort23", kOtherProcessor, kUnlistedChipset, 23, true, 27,
                     0x85},
        RootPortCase{"Series1Port24Rejected", kOtherProcessor, kSeries1Chipset, 24, false, 0, 0}),
    [](const ::testing::TestParamInfo<RootPortCase>& info) { return info.param.name; });

TEST(SgRootPortChoice, PegProcessorWithoutPegRootPortStillChoosesIt) {
  sim::Board board = SgBoard(kPegProcessorSignatures[1], kSeries1Chipset, 5);
  // The loop header has no increment because erase already returns the next entry; stepping again
  // would skip one. The devices on bus 1 go together with the root port.
  for (auto it = board.pci.begin(); it != board.pci.end();) {
    it = it->location.bus == 1 || it->location == sim::PciLocation{0, 1, 0} ? board.pci.erase(it)
                                                                            : it + 1;
  }
  board.pcie.clear();
  sim::Platform platform(board);
  platform.RunEntryPoint();
  // Confirms that the root port really is gone, so the device 1 expected next can only rest on the
  // processor signature.
  ASSERT_EQ(platform.machine().FindFunction({0, 1, 0}), nullptr);
  EXPECT_EQ(GetSgRootPortState()->SgRootPortDevice, 1);
  EXPECT_EQ(GetSgRootPortState()->SgRootPortFunction, 0);
}

TEST(SgRootPortChoice, NoSaDataHobChoosesNoPort) {
  sim::Board board = SgBoard(kOtherProcessor, kSeries1Chipset, 5);
  // The board still carries root port number 5, but the driver can't see it without the HOB, so no
  // port may be chosen.
  board.sa_data_hob.present = false;
  sim::Platform platform(board);
  platform.RunEntryPoint();
  EXPECT_FALSE(SgRootPortPresent());
}

TEST(GetRootPortDevFnTest, RejectedNumberLeavesOutputsAlone) {
  sim::Platform platform(SgBoard(kOtherProcessor, kSeries2Chipset, 0));
  // Both outputs start with marker values that are not possible device or function numbers, so any
  // write on the rejected path is noticed.
  UINTN device = 0xAAAA;
  UINTN function = 0xBBBB;
  EXPECT_EQ(GetRootPortDevFn(16, &device, &function), EFI_INVALID_PARAMETER);
  EXPECT_EQ(device, 0xAAAAu);
  EXPECT_EQ(function, 0xBBBBu);
  // Port 12 is the first of its group: 12 / 4 = 3 selects map 0x83, and 12 % 4 = 0 means no shift.
  EXPECT_EQ(GetRootPortDevFn(12, &device, &function), EFI_SUCCESS);
  EXPECT_EQ(device, 29u);
  EXPECT_EQ(function, 1u);  // bits 2:0 of 0x00004321
}

// A known series is read once and kept; a chipset without a row is looked up at every call.
TEST(ChipsetSeries, KnownSeriesIsCachedUnknownIsNot) {
  struct Case {
    uint16_t chipset;
    UINT8 series;
    size_t reads_for_three_calls;
  };
  for (const Case& c : {Case{kSeries1Chipset, 1, 1}, Case{kSeries2Chipset, 2, 1},
                        Case{kUnlistedChipset, kChipsetSeriesUnknown, 3}}) {
    SCOPED_TRACE(c.chipset);
    // The entry point is not run, so no start-up code adds reads to the log. The expected counts
    // also need each new platform to start without a cached series; a value kept from the previous
    // case would give no reads and the wrong series.
    sim::Platform platform(SgBoard(kOtherProcessor, c.chipset, 0));
    // The reads are counted at this one address, the device ID register of 0/31/0, so other
    // memory-mapped traffic doesn't disturb the count.
    const uint64_t device_id_address = PciConfigAddress(0, 31, 0, kPciDeviceId);
    for (int call = 0; call < 3; ++call)
      EXPECT_EQ(GetChipsetSeries(), c.series);
    size_t reads = 0;
    for (const sim::Access& access : platform.machine().log()) {
      if (access.kind == sim::AccessKind::kMmioRead && access.address == device_id_address)
        ++reads;
    }
    EXPECT_EQ(reads, c.reads_for_three_calls);
  }
}

}  // namespace
