// The PEG device table: which functions the walk finds, in which order, with which boot-script
// records, and where it stops.
#include <gtest/gtest.h>

#include "driver/pcie/peg_device_table.h"
#include "driver/pcie/peg_policy.h"
#include "driver/sequencing/pci_enum_complete.h"
#include "host/firmware/boot_script_replay.h"
#include "host/text/hex.h"
#include "tests/support/pcie_fixture.h"
#include "tests/support/resume.h"

namespace {

using namespace pcietest;

std::vector<uint64_t> Entries(uint32_t port) {
  const PegDeviceList& list = GetPegState()->DeviceTable[port];
  return std::vector<uint64_t>(list.Entries, list.Entries + list.Count);
}

// Two switches below one root port, buses assigned depth first:
//   0/1/0 (1..6) - 1/0/0 upstream (2..6) - 2/0/0 downstream (3) - 3/0/0 endpoint
//                                        - 2/1/0 downstream (4..6) - 4/0/0 upstream (5..6)
//                                                                  - 5/0/0 downstream (6) - 6/0/0
Topology TwoSwitches() {
  Topology t;
  t.RootPort(0, 1, 6);
  t.Add(PcieKind::kSwitchUpstream, {1, 0, 0}, 2, 6);
  t.Add(PcieKind::kSwitchDownstream, {2, 0, 0}, 3, 3);
  t.Add(PcieKind::kSwitchDownstream, {2, 1, 0}, 4, 6);
  t.Add(PcieKind::kEndpoint, {3, 0, 0});
  t.Add(PcieKind::kSwitchUpstream, {4, 0, 0}, 5, 6);
  t.Add(PcieKind::kSwitchDownstream, {5, 0, 0}, 6, 6);
  t.Add(PcieKind::kEndpoint, {6, 0, 0});
  return t;
}

TEST(PegDeviceTable, TwoSwitchesListFunctionsBelowEachDownstreamPortBeforeIt) {
  Topology t = TwoSwitches();
  auto platform = StartPlatform(t.board());
  LoadPegPolicy();
  ASSERT_EQ(BuildPegDeviceTable(), EFI_SUCCESS);
  // Highest bus first; the root port's capability at 0xA0, the others' at 0x70.
  EXPECT_EQ(Entries(0), (std::vector<uint64_t>{0x80A0, 0x600070, 0x500070, 0x400070, 0x300070,
                                               0x200070, 0x208070, 0x100070}));
  EXPECT_EQ(GetPegState()->DeviceTable[1].Count, 0);
  // The bus-number records go by ascending bus, so that resume writes each bridge before the
  // buses it routes to.
  EXPECT_EQ(
      Records(*platform),
      (std::vector<std::string>{
          Write(k32, At(0, 1, 0, 0x18), 0x00060100), Write(k32, At(1, 0, 0, 0x18), 0x00060201),
          Write(k32, At(2, 1, 0, 0x18), 0x00060402), Write(k32, At(2, 0, 0, 0x18), 0x00030302),
          Write(k32, At(3, 0, 0, 0x18), 0), Write(k32, At(4, 0, 0, 0x18), 0x00060504),
          Write(k32, At(5, 0, 0, 0x18), 0x00060605), Write(k32, At(6, 0, 0, 0x18), 0)}));
}

// On resume a bridge forwards a configuration request only once its bus numbers are back (they
// read 0 after the power cycle). The recorded order reaches every function; the same records
// deepest bus first (the table's order) lose each one below the upstream port 1/0/0, which is
// written last: buses 6, 5, 4, 3, 2 and 2 are not routed when their records run.
TEST(PegDeviceTable, BusNumberRecordsReplayInAnOrderThatRoutes) {
  Topology t = TwoSwitches();
  auto platform = StartPlatform(t.board());
  LoadPegPolicy();
  ASSERT_EQ(BuildPegDeviceTable(), EFI_SUCCESS);
  std::vector<sim::BootScriptRecord> recorded = platform->boot_script().records();
  ASSERT_EQ(recorded.size(), 8u);
  struct Case {
    const char* order;
    std::vector<sim::BootScriptRecord> records;
    std::vector<size_t> lost;
    std::vector<uint8_t> buses;
  };
  std::vector<sim::BootScriptRecord> deepest_first{recorded[0]};
  deepest_first.insert(deepest_first.end(), recorded.rbegin(), recorded.rend() - 1);
  const Case cases[] = {
      {"as recorded", recorded, {}, {}},
      {"deepest bus first", deepest_first, {1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    sim::test::PowerCycleForResume(*platform);
    sim::ReplayResult result = sim::ReplayBootScript(c.records, platform->machine());
    std::vector<size_t> lost;
    std::vector<uint8_t> buses;
    for (const sim::UnroutedRecord& unrouted : result.unrouted_records) {
      lost.push_back(unrouted.index);
      buses.push_back(unrouted.bus);
    }
    EXPECT_EQ(lost, c.lost);
    EXPECT_EQ(buses, c.buses);
    uint32_t numbers = platform->machine().FindFunction({5, 0, 0})->config().Read(0x18, 4);
    EXPECT_EQ(numbers, c.lost.empty() ? 0x00060605u : 0u);
  }
}

// 191 functions below the root port fill its list exactly; the 192nd stops the walk before its
// bus-number record.
TEST(PegDeviceTable, ListHoldsTheRootPortAnd191Functions) {
  for (int functions : {191, 192}) {
    SCOPED_TRACE(functions);
    Topology t;
    t.RootPort(0, 1, 1);
    for (int n = 0; n < functions; ++n) {
      t.Add(PcieKind::kEndpoint, {1, static_cast<uint8_t>(n / 8), static_cast<uint8_t>(n % 8)});
    }
    t.RootPort(1, 2, 2);
    t.Add(PcieKind::kEndpoint, {2, 0, 0});
    auto platform = StartPlatform(t.board());
    LoadPegPolicy();
    EFI_STATUS status = BuildPegDeviceTable();
    EXPECT_EQ(GetPegState()->DeviceTable[0].Count, 192);
    EXPECT_EQ(GetPegState()->DeviceTable[0].Entries[191],
              0x100000u + (23 << 15) + (6 << 12) + 0x70);
    if (functions == 191) {
      EXPECT_EQ(status, EFI_SUCCESS);
      EXPECT_EQ(GetPegState()->DeviceTable[1].Count, 2);
      EXPECT_EQ(platform->boot_script().records().size(), 192u + 2u);
    } else {
      EXPECT_EQ(status, EFI_BUFFER_TOO_SMALL);
      EXPECT_EQ(GetPegState()->DeviceTable[1].Count, 0)
          << "root ports after the full one are not walked";
      EXPECT_EQ(platform->boot_script().records().size(), 192u);
      EXPECT_TRUE(Logged("EFI_BUFFER_TOO_SMALL"));
    }
  }
}

// Every function number of a present device is probed, whatever its header says; a device whose
// function 0 is absent is skipped with all its functions; conventional functions below a PCI
// Express-to-PCI bridge get neither an entry nor a record.
TEST(PegDeviceTable, ProbesFunctionsAndSkipsNonPcieOnes) {
  Topology t;
  t.RootPort(0, 1, 2);
  t.Add(PcieKind::kEndpoint, {1, 0, 0});
  t.Add(PcieKind::kEndpoint, {1, 0, 5});
  t.Add(PcieKind::kEndpoint, {1, 1, 3});  // no function 0: not found
  t.Add(PcieKind::kPcieToPciBridge, {1, 2, 0}, 2, 2);
  t.Add(PcieKind::kConventional, {2, 4, 0});
  auto platform = StartPlatform(t.board());
  // Function 0 claims to be single-function.
  Config(*platform, {1, 0, 0}).Set8(0x0E, 0x00);
  LoadPegPolicy();
  ASSERT_EQ(BuildPegDeviceTable(), EFI_SUCCESS);
  EXPECT_EQ(Entries(0), (std::vector<uint64_t>{0x80A0, 0x100070, 0x105070, 0x110070}));
  EXPECT_EQ(platform->boot_script().records().size(), 4u);
}

TEST(PegDeviceTable, RootPortsWithoutBusesBelowListOnlyThemselves) {
  struct Case {
    uint8_t secondary, subordinate;
    bool logged;
  };
  for (Case c : {Case{3, 2, false}, Case{0, 0, true}, Case{0, 4, true}}) {
    SCOPED_TRACE(testing::Message() << int{c.secondary} << ".." << int{c.subordinate});
    Topology t;
    t.RootPort(0, c.secondary, c.subordinate);
    auto platform = StartPlatform(t.board());
    LoadPegPolicy();
    ASSERT_EQ(BuildPegDeviceTable(), EFI_SUCCESS);
    EXPECT_EQ(Entries(0), std::vector<uint64_t>{0x80A0});
    EXPECT_EQ(platform->boot_script().records().size(), 1u);
    EXPECT_EQ(Logged("no buses assigned"), c.logged);
  }
}

TEST(PegDeviceTable, NoRootPortMeansEmptyListsAndNoRecords) {
  Topology t;
  auto platform = StartPlatform(t.board());
  LoadPegPolicy();
  EXPECT_EQ(BuildPegDeviceTable(), EFI_SUCCESS);
  for (uint32_t port = 0; port < 3; ++port) {
    EXPECT_EQ(GetPegState()->DeviceTable[port].Count, 0);
  }
  EXPECT_TRUE(platform->boot_script().records().empty());
}

// A present root port without the capability stops the walk; the later steps are skipped, while
// host-bridge register 0x54 is still saved.
TEST(PegDeviceTable, RootPortWithoutPcieCapabilityStopsTheWalk) {
  Topology t;
  t.RootPort(0, 1, 1);
  t.Add(PcieKind::kEndpoint, {1, 0, 0});
  t.Add(PcieKind::kConventional, {0, 1, 1});
  t.RootPort(2, 2, 2);
  t.board().protocols.pci_enumeration = sim::PciEnumerationTiming::kAfterEntryPoint;
  auto platform = StartPlatform(t.board());
  platform->InstallPciEnumerationComplete();
  EXPECT_EQ(GetPciEnumCompleteState()->LinkWalkStatus, EFI_UNSUPPORTED);
  EXPECT_EQ(GetPegState()->DeviceTable[2].Count, 0);
  std::vector<std::string> records = Records(*platform);
  ASSERT_GE(records.size(), 4u);
  EXPECT_EQ(records[0], Write(k32, At(0, 1, 0, 0x18), 0x00010100));
  EXPECT_EQ(records[1], Write(k32, At(1, 0, 0, 0x18), 0));
  EXPECT_EQ(records[2], Write(k32, At(0, 1, 1, 0x18), 0)) << "recorded before the capability check";
  EXPECT_EQ(records[3].substr(0, 26), Write(k32, At(0, 0, 0, 0x54), 0).substr(0, 26));
  for (const std::string& record : records) {
    EXPECT_EQ(record.find("0xF8100078"), std::string::npos) << "no Device Control save";
  }
  EXPECT_TRUE(Logged("EFI_UNSUPPORTED"));
}

TEST(PegDeviceTable, BusNumberMaskFollowsTheWindowLength) {
  struct Case {
    uint32_t pciexbar;
    uint8_t mask;
  };
  for (Case c : {Case{0xF8000001, 0xFF}, Case{0xF8000003, 0x7F}, Case{0xF8000005, 0x3F},
                 Case{0xF8000007, 0x1F}}) {
    Topology t;
    t.board().host_bridge.pciexbar = c.pciexbar;
    auto platform = StartPlatform(t.board());
    EXPECT_EQ(ComputeBusNumberMask(), c.mask) << std::hex << c.pciexbar;
  }
}

// The window decodes the buses PCIEXBAR's length gives (buses 0..BusNumberMask). A root port
// whose buses lie beyond them is passed over with a warning: nothing below it is read, written
// or recorded. Within a longer window the same hierarchy on bus 70 is walked, and its entries'
// bus (CapAddress bits 27:20 within the mask) matches the root port's secondary bus.
TEST(PegDeviceTable, BusesBeyondTheWindowAreNeverWalked) {
  struct Case {
    uint32_t pciexbar;
    bool walked;
  };
  for (Case c : {Case{0xF8000003, true}, Case{0xF8000005, false}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pciexbar);
    Topology t;
    t.board().host_bridge.pciexbar = c.pciexbar;
    t.RootPort(0, 70, 70);
    t.Add(PcieKind::kEndpoint, {70, 0, 0});
    t.board().policy.pcie.aspm_mode = {2, 0, 0};
    auto platform = StartPlatform(t.board());
    platform->InstallPciEnumerationComplete();
    const PegDeviceList& list = GetPegState()->DeviceTable[0];
    EXPECT_EQ(platform->machine().unclaimed_accesses(), 0u);
    uint8_t endpoint_control = static_cast<uint8_t>(Config(*platform, {70, 0, 0}).Read(0x80, 1));
    if (c.walked) {
      EXPECT_EQ(Entries(0), (std::vector<uint64_t>{0x80A0, 0x4600070}));
      EXPECT_EQ(endpoint_control & 0x42, 0x42) << "common clock and L1 on the bus-70 endpoint";
    } else {
      EXPECT_EQ(list.Count, 0);
      EXPECT_TRUE(GetPegState()->Decisions[0].BusesBeyondWindow);
      EXPECT_TRUE(
          Logged("bridge 0/1/0 claims buses 70..70, beyond the configuration window's "
                 "buses 0..63 (0xf8000000); passed over: EFI_UNSUPPORTED"));
      EXPECT_EQ(endpoint_control & 0x43, 0);
      for (const std::string& record : Records(*platform)) {
        EXPECT_EQ(record.find("0xF8008"), std::string::npos) << record;
      }
    }
  }
}

// A bridge below a root port that claims buses beyond the window gets no entry and no record.
TEST(PegDeviceTable, BridgeBelowWithBusesBeyondTheWindowIsPassedOver) {
  Topology t;
  t.RootPort(0, 1, 2);
  t.Add(PcieKind::kSwitchUpstream, {1, 0, 0}, 2, 2);
  t.Add(PcieKind::kSwitchDownstream, {2, 0, 0}, 3, 3);
  t.Add(PcieKind::kSwitchDownstream, {2, 1, 0}, 64, 64);  // the window holds buses 0..63
  auto platform = StartPlatform(t.board());
  LoadPegPolicy();
  ASSERT_EQ(BuildPegDeviceTable(), EFI_SUCCESS);
  EXPECT_EQ(Entries(0), (std::vector<uint64_t>{0x80A0, 0x200070, 0x100070}));
  EXPECT_TRUE(Logged("bridge 2/1/0 claims buses 64..64"));
  for (const std::string& record : Records(*platform)) {
    EXPECT_EQ(record.find(sim::Hex(At(2, 1, 0, 0x18), 8)), std::string::npos) << record;
  }
}

}  // namespace
