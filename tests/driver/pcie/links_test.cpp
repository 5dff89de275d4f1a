// Common clock, retraining and the payload size: which links change, which port is waited on,
// the records they leave, and the payload code every function gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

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
            (std::vector<std::string>{
                ReadWrite(k8, At(2, 0, 0, 0x80), 0x40, 0xBF),
                ReadWrite(k8, At(3, 0, 0, 0x80), 0x40, 0xBF), TrainingPoll(At(2, 0, 0, 0x82)),
                ReadWrite(k8, At(2, 0, 0, 0x80), 0x20, 0xDF), TrainingPoll(At(2, 0, 0, 0x82))}));
  EXPECT_EQ(Config(*platform, {2, 0, 0}).Read(0x82, 2) & 0x0800, 0u) << "training finished";
  EXPECT_EQ(LinkControl(*platform, {2, 0, 0}, 0x70) & 0x20, 0) << "Retrain Link reads 0";
}

// All links report the slot clock: every link is set; each retrain is recorded after a wait for
// any training in progress, after all common-clock records; then every retrained link is waited
// on, the root port's first (the switch is reached through its link). Until the boot waited on
// every retrained link, only the root port was waited on and the downstream port could still be
// training when its endpoint was programmed.
TEST(SetupPegLinks, RetrainRecordsAfterCommonClockAndEveryRetrainedLinkWaitedOn) {
  Topology t;
  t.RootPort(0, 1, 3);
  t.Add(PcieKind::kSwitchUpstream, {1, 0, 0}, 2, 3);
  t.Add(PcieKind::kSwitchDownstream, {2, 0, 0}, 3, 3).link_training_us = 50;
  t.Add(PcieKind::kEndpoint, {3, 0, 0});
  auto platform = RunLinks(t);
  EXPECT_EQ(Records(*platform),
            (std::vector<std::string>{
                ReadWrite(k8, At(0, 1, 0, 0xB0), 0x40, 0xBF),
                ReadWrite(k8, At(1, 0, 0, 0x80), 0x40, 0xBF),
                ReadWrite(k8, At(2, 0, 0, 0x80), 0x40, 0xBF),
                ReadWrite(k8, At(3, 0, 0, 0x80), 0x40, 0xBF), TrainingPoll(At(2, 0, 0, 0x82)),
                ReadWrite(k8, At(2, 0, 0, 0x80), 0x20, 0xDF), TrainingPoll(At(0, 1, 0, 0xB2)),
                ReadWrite(k8, At(0, 1, 0, 0xB0), 0x20, 0xDF), TrainingPoll(At(0, 1, 0, 0xB2)),
                TrainingPoll(At(2, 0, 0, 0x82))}));
  // The downstream link trains for 50 us: the step returns only after it has trained.
  EXPECT_EQ(Config(*platform, {2, 0, 0}).Read(0x82, 2) & 0x0800, 0u);
  EXPECT_EQ(Config(*platform, {0, 1, 0}).Read(0xB2, 2) & 0x0800, 0u);
  EXPECT_GE(platform->machine().waited_ns(), 40000u);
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

// Root port, switch (upstream 1/0/0, downstream 2/0/0), endpoint 3/0/0: two links.
Topology SwitchChain() {
  Topology t;
  t.RootPort(0, 1, 3);
  t.Add(PcieKind::kSwitchUpstream, {1, 0, 0}, 2, 3);
  t.Add(PcieKind::kSwitchDownstream, {2, 0, 0}, 3, 3);
  t.Add(PcieKind::kEndpoint, {3, 0, 0}).max_payload_code = 1;
  t.board().policy.pcie.aspm_mode = {4, 0, 0};
  return t;
}

// A link that never finishes training after its retrain: the wait gives up after 100 ms of
// stalls, the link goes back to the clock mode it had, nothing of it is recorded, ASPM stays off
// on it, and the other link and the payload are still configured.
TEST(SetupPegLinks, LinkThatNeverTrainsKeepsItsClockModeAndGetsNoAspm) {
  struct Case {
    const char* name;
    sim::PciLocation upper;  // the port whose link never trains
    sim::PciLocation lower;
    uint32_t upper_cap;
    sim::PciLocation other_upper, other_lower;
    uint32_t other_cap;
  };
  for (Case c : {Case{"root port's link", {0, 1, 0}, {1, 0, 0}, 0xA0, {2, 0, 0}, {3, 0, 0}, 0x70},
                 Case{"downstream link", {2, 0, 0}, {3, 0, 0}, 0x70, {0, 1, 0}, {1, 0, 0}, 0xA0}}) {
    SCOPED_TRACE(c.name);
    Topology t = SwitchChain();
    for (sim::PcieFunctionModel& model : t.board().pcie) {
      if (model.location == c.upper) {
        model.link_training_us = sim::kLinkNeverTrains;
      }
    }
    auto platform = BootPlatform(t.board());
    char text[64];
    std::snprintf(text, sizeof(text), "link below %d/%d/%d still training 100000 us after",
                  c.upper.bus, c.upper.device, c.upper.function);
    EXPECT_TRUE(Logged(text));
    EXPECT_TRUE(Logged("clock mode kept, ASPM off: EFI_TIMEOUT"));
    // One timeout: 100 ms of stalls (the other link trains in microseconds).
    EXPECT_GE(platform->machine().waited_ns(), 100000000u);
    EXPECT_LT(platform->machine().waited_ns(), 101000000u);
    // Both ends back in their clock mode, ASPM off; the other link has common clock and ASPM.
    EXPECT_EQ(LinkControl(*platform, c.upper, c.upper_cap) & 0x43, 0);
    EXPECT_EQ(LinkControl(*platform, c.lower, 0x70) & 0x43, 0);
    EXPECT_EQ(LinkControl(*platform, c.other_upper, c.other_cap) & 0x43, 0x43);
    EXPECT_EQ(LinkControl(*platform, c.other_lower, 0x70) & 0x43, 0x43);
    uint64_t upper_control = At(c.upper.bus, c.upper.device, c.upper.function, c.upper_cap + 0x10);
    uint64_t lower_control = At(c.lower.bus, c.lower.device, c.lower.function, 0x80);
    std::vector<std::string> records = Records(*platform);
    for (const std::string& missing :
         {ReadWrite(k8, upper_control, 0x40, 0xBF), ReadWrite(k8, lower_control, 0x40, 0xBF),
          ReadWrite(k8, upper_control, 0x20, 0xDF), TrainingPoll(upper_control + 2)}) {
      EXPECT_EQ(std::find(records.begin(), records.end(), missing), records.end()) << missing;
    }
    uint64_t other_control =
        At(c.other_upper.bus, c.other_upper.device, c.other_upper.function, c.other_cap + 0x10);
    EXPECT_NE(std::find(records.begin(), records.end(), TrainingPoll(other_control + 2)),
              records.end());
    EXPECT_EQ(PayloadCode(*platform, {3, 0, 0}, 0x70), 1);
  }
}

// A link still training from before is retrained only once that training has ended; one that
// never stops training is left as it was, with nothing recorded for it.
TEST(SetupPegLinks, RetrainWaitsForTrainingInProgress) {
  Topology t;
  t.RootPort(0, 1, 1).link_training_us = 5000;
  t.Add(PcieKind::kEndpoint, {1, 0, 0});
  auto platform = StartPlatform(t.board());
  // A training of 5 ms starts just before the link configuration.
  uint64_t start = platform->machine().now_ns();
  platform->machine().ConfigWrite({0, 1, 0}, 0xB0, 1, 0x20);
  LoadPegPolicy();
  ASSERT_EQ(BuildPegDeviceTable(), EFI_SUCCESS);
  SetupPegLinks();
  // 5 ms waited out before the retrain, then 5 ms for the retrain itself (a Retrain Link
  // written during a training would only restart it: 5 ms in all).
  EXPECT_GE(platform->machine().now_ns() - start, 10000000u);
  EXPECT_EQ(GetPegState()->CommonClockSet[0], 1);

  Topology stuck;
  stuck.RootPort(0, 1, 1);
  stuck.Add(PcieKind::kEndpoint, {1, 0, 0});
  platform = StartPlatform(stuck.board());
  // Link Training reads set and never clears.
  Config(*platform, {0, 1, 0})
      .Set16(0xB2, static_cast<uint16_t>(Config(*platform, {0, 1, 0}).Read(0xB2, 2) | 0x800));
  LoadPegPolicy();
  ASSERT_EQ(BuildPegDeviceTable(), EFI_SUCCESS);
  platform->boot_script().Clear();
  SetupPegLinks();
  EXPECT_TRUE(Logged("link below 0/1/0 still training 100000 us before its retrain"));
  EXPECT_EQ(LinkControl(*platform, {0, 1, 0}, 0xA0) & 0x60, 0)
      << "neither common clock nor retrain";
  EXPECT_EQ(LinkControl(*platform, {1, 0, 0}, 0x70) & 0x40, 0);
  EXPECT_TRUE(Records(*platform).empty());
  EXPECT_EQ(GetPegState()->CommonClockSet[0], 0);
}

}  // namespace
