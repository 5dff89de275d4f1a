// Common clock, retraining and the payload size: which links change, which port is waited on,
// the records they leave, and the payload code every function gets.
#include <gtest/gtest.h>

#include "driver/pcie/peg_device_table.h"
#include "driver/pcie/peg_links.h"
#include "driver/pcie/peg_policy.h"
#include "tests/support/pcie_fixture.h"

namespace {

using namespace pcietest;

std::unique_ptr<sim::Platform> RunLinks(const Topology& t) {
  auto platform = StartPlatform(const_cast<Topology&>(t).board());
  LoadPegPolicy();
  EXPECT_EQ(BuildPegDeviceTable(), EFI_SUCCESS);
  platform->boot_script().Clear();
  SetupPegLinks();
  return platform;
}

uint8_t LinkControl(sim::Platform& platform, sim::PciLocation location, uint32_t cap) {
  return static_cast<uint8_t>(Config(platform, location).Read(cap + 0x10, 1));
}

uint16_t PayloadCode(sim::Platform& platform, sim::PciLocation location, uint32_t cap) {
  return static_cast<uint16_t>((Config(platform, location).Read(cap + 0x08, 2) >> 5) & 7);
}

// Root port without the slot clock; a switch below whose downstream port and endpoint both
// report it: only the downstream link gets common clock, and the wait is on that port.
TEST(SetupPegLinks, OnlyTheDownstreamLinkWithSlotClockOnBothEnds) {
  Topology t;
  t.RootPort(0, 1, 3).slot_clock = false;
  t.Add(PcieKind::kSwitchUpstream, {1, 0, 0}, 2, 3);
  t.Add(PcieKind::kSwitchDownstream, {2, 0, 0}, 3, 3);
  t.Add(PcieKind::kEndpoint, {3, 0, 0});
  auto platform = RunLinks(t);
  // Table: 0/1/0, 3/0/0, 2/0/0, 1/0/0.
  EXPECT_EQ(LinkControl(*platform, {0, 1, 0}, 0xA0) & 0x40, 0);
  EXPECT_EQ(LinkControl(*platform, {1, 0, 0}, 0x70) & 0x40, 0);
  EXPECT_EQ(LinkControl(*platform, {2, 0, 0}, 0x70) & 0x40, 0x40);
  EXPECT_EQ(LinkControl(*platform, {3, 0, 0}, 0x70) & 0x40, 0x40);
  EXPECT_EQ(GetPegState()->CommonClockSet[0], 1);
  EXPECT_EQ(Records(*platform),
            (std::vector<std::string>{ReadWrite(k8, At(2, 0, 0, 0x80), 0x40, 0xBF),
                                      ReadWrite(k8, At(3, 0, 0, 0x80), 0x40, 0xBF),
                                      ReadWrite(k8, At(2, 0, 0, 0x80), 0x20, 0xDF),
                                      TrainingPoll(At(2, 0, 0, 0x82))}));
  EXPECT_EQ(Config(*platform, {2, 0, 0}).Read(0x82, 2) & 0x0800, 0u) << "training finished";
  EXPECT_EQ(LinkControl(*platform, {2, 0, 0}, 0x70) & 0x20, 0) << "Retrain Link reads 0";
}

// All links report the slot clock: every link is set, the retrain records follow all
// common-clock records, and only the root port is waited on.
TEST(SetupPegLinks, RetrainRecordsAfterCommonClockAndOneWaitPerRootPort) {
  Topology t;
  t.RootPort(0, 1, 3);
  t.Add(PcieKind::kSwitchUpstream, {1, 0, 0}, 2, 3);
  t.Add(PcieKind::kSwitchDownstream, {2, 0, 0}, 3, 3);
  t.Add(PcieKind::kEndpoint, {3, 0, 0});
  auto platform = RunLinks(t);
  EXPECT_EQ(Records(*platform),
            (std::vector<std::string>{ReadWrite(k8, At(0, 1, 0, 0xB0), 0x40, 0xBF),
                                      ReadWrite(k8, At(1, 0, 0, 0x80), 0x40, 0xBF),
                                      ReadWrite(k8, At(2, 0, 0, 0x80), 0x40, 0xBF),
                                      ReadWrite(k8, At(3, 0, 0, 0x80), 0x40, 0xBF),
                                      ReadWrite(k8, At(2, 0, 0, 0x80), 0x20, 0xDF),
                                      ReadWrite(k8, At(0, 1, 0, 0xB0), 0x20, 0xDF),
                                      TrainingPoll(At(0, 1, 0, 0xB2))}));
}

TEST(SetupPegLinks, LinksLeftAloneWhenAPartnerLacksTheSlotClock) {
  struct Case {
    const char* name;
    bool multi_function_port;  // the downstream port's header type byte is 0x81
    bool second_endpoint_clock;
  };
  for (Case c : {Case{"partner without slot clock", false, false},
                 Case{"multi-function downstream port", true, true}}) {
    SCOPED_TRACE(c.name);
    Topology t;
    t.RootPort(0, 1, 3);
    t.Add(PcieKind::kSwitchUpstream, {1, 0, 0}, 2, 3);
    t.Add(PcieKind::kEndpoint, {1, 0, 1}).slot_clock = c.second_endpoint_clock;
    t.Add(PcieKind::kSwitchDownstream, {2, 0, 0}, 3, 3);
    t.Add(PcieKind::kEndpoint, {3, 0, 0});
    if (c.multi_function_port) {
      t.Add(PcieKind::kEndpoint, {2, 0, 1});
    }
    auto platform = RunLinks(t);
    // The root link: one function on bus 1 without the slot clock keeps it in its mode.
    EXPECT_EQ(LinkControl(*platform, {0, 1, 0}, 0xA0) & 0x40, c.second_endpoint_clock ? 0x40 : 0);
    EXPECT_EQ(LinkControl(*platform, {1, 0, 0}, 0x70) & 0x40, c.second_endpoint_clock ? 0x40 : 0);
    // The downstream link: set unless the port's header is multi-function.
    EXPECT_EQ(LinkControl(*platform, {2, 0, 0}, 0x70) & 0x40, c.multi_function_port ? 0 : 0x40);
  }
}

TEST(SetupPegLinks, PayloadIsTheSmallestSupportedWithinTheLimit) {
  struct Case {
    uint8_t limit;
    uint8_t root_supported, endpoint_supported;
    uint16_t expected;
  };
  for (Case c :
       {Case{0xFF, 2, 1, 1}, Case{0x09, 2, 2, 1}, Case{0x00, 2, 2, 0}, Case{0xFF, 3, 5, 3}}) {
    SCOPED_TRACE(testing::Message() << "limit " << int{c.limit});
    Topology t;
    t.RootPort(0, 1, 1).max_payload_code = c.root_supported;
    t.Add(PcieKind::kEndpoint, {1, 0, 0}).max_payload_code = c.endpoint_supported;
    t.board().sa_data_hob.max_payload_limit = {c.limit, 0xFF, 0xFF};
    auto platform = RunLinks(t);
    EXPECT_EQ(PayloadCode(*platform, {0, 1, 0}, 0xA0), c.expected);
    EXPECT_EQ(PayloadCode(*platform, {1, 0, 0}, 0x70), c.expected);
    // The rest of Device Control is kept (512-byte read requests, relaxed ordering, no snoop).
    EXPECT_EQ(Config(*platform, {1, 0, 0}).Read(0x78, 2) & ~0x00E0u, 0x2810u);
  }
}

TEST(SetupPegLinks, RootPortAloneGetsOnlyItsPayload) {
  Topology t;
  t.RootPort(0, 1, 1).max_payload_code = 2;
  t.board().sa_data_hob.max_payload_limit = {0x01, 0xFF, 0xFF};
  auto platform = RunLinks(t);
  EXPECT_TRUE(Records(*platform).empty());
  EXPECT_EQ(GetPegState()->CommonClockSet[0], 0);
  EXPECT_EQ(PayloadCode(*platform, {0, 1, 0}, 0xA0), 1);
}

// A link that never finishes training: the wait gives up at its bound, logs it, still records
// the poll for S3 and goes on with the payload.
TEST(SetupPegLinks, RetrainWaitIsBounded) {
  Topology t;
  t.RootPort(0, 1, 1).link_training_us = sim::kLinkNeverTrains;
  t.Add(PcieKind::kEndpoint, {1, 0, 0}).max_payload_code = 1;
  auto platform = RunLinks(t);
  EXPECT_TRUE(Logged("still training after 200000 reads: EFI_TIMEOUT"));
  std::vector<std::string> records = Records(*platform);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back(), TrainingPoll(At(0, 1, 0, 0xB2)));
  EXPECT_EQ(PayloadCode(*platform, {1, 0, 0}, 0x70), 1);
}

}  // namespace
