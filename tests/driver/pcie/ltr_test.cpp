// Latency tolerance reporting and buffer flush/fill: the latency merge, the override table, the
// enables each function gets, its latency registers, and the host latency register.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/pcie/peg_ltr.h"
#include "tests/support/pcie_fixture.h"

namespace {

using namespace pcietest;

TEST(MergeLatency, KeepsTheSmallerLatency) {
  struct Case {
    uint16_t acc, cand, expected;
  };
  for (Case c : {
           Case{0x1001, 0x0C40, 0x1001},  // 1048576 ns against 2097152 ns
           Case{0x0C40, 0x1001, 0x1001},
           Case{0x0000, 0x0C40, 0x0C40},  // an empty accumulator takes the candidate
           Case{0x1001, 0x0000, 0x0000},  // a candidate of 0 ns replaces any value
           Case{0x1001, 0x1801, 0x1801},  // scale 6 always replaces
           Case{0x1C01, 0x0C40, 0x0C40},  // so does any candidate against an invalid scale
           Case{0x8C40, 0x0C40, 0x8C40},  // equal latencies keep the accumulator, bit 15 too
           Case{0x0C40, 0x9001, 0x9001},  // the whole candidate, bit 15 included
       }) {
    uint16_t acc = c.acc;
    MergeLatency(&acc, c.cand);
    EXPECT_EQ(acc, c.expected) << std::hex << c.acc << " " << c.cand;
  }
}

constexpr uint16_t kVendor = 0x6D00;

// Root ports 0 and 1, each with one LTR-capable endpoint (bus 1 below 0/1/0, bus 2 below 0/1/1).
Topology TwoHierarchies() {
  Topology t;
  t.RootPort(0, 1, 1).ltr = true;
  t.Add(PcieKind::kEndpoint, {1, 0, 0}).ltr = true;
  t.board().pcie.back().ltr_extended_capability = true;
  t.board().pcie.back().device_id = 0x1100;
  t.board().pcie.back().revision_id = 0x13;
  t.RootPort(1, 2, 2).ltr = true;
  t.Add(PcieKind::kEndpoint, {2, 0, 0}).ltr = true;
  t.board().pcie.back().ltr_extended_capability = true;
  t.board().pcie.back().device_id = 0x1200;
  for (auto& record : t.board().policy.pcie.peg_power_mgmt) {
    record = {0x1003, 0x0C40, 0, 1};
  }
  return t;
}

uint16_t DevCtl2(sim::Platform& platform, sim::PciLocation location) {
  return static_cast<uint16_t>(Config(platform, location).Read(0x98, 2));
}
uint32_t Latencies(sim::Platform& platform, sim::PciLocation location) {
  return Config(platform, location).Read(0x14C, 4);  // snoop in 15:0, no-snoop in 31:16
}
uint32_t HostLatency(sim::Platform& platform) {
  return static_cast<uint32_t>(platform.machine().mchbar().Read(0x5D30, 4));
}

TEST(PegLtr, WithoutOverridesEveryCapableFunctionGetsLtrAndThePolicyLatencies) {
  Topology t = TwoHierarchies();
  t.board().mchbar.registers32[0x5D30] = 0xFFFFFFFF;
  auto platform = BootPlatform(t.board());
  for (sim::PciLocation ep : {sim::PciLocation{1, 0, 0}, sim::PciLocation{2, 0, 0}}) {
    EXPECT_EQ(DevCtl2(*platform, ep) & 0x0400, 0x0400);
    EXPECT_EQ(Latencies(*platform, ep), 0x0C401003u);
  }
  EXPECT_EQ(Config(*platform, {0, 1, 0}).Read(0xC8, 2) & 0x0400, 0x0400u);
  EXPECT_EQ(HostLatency(*platform), 0u);
}

TEST(PegLtr, OverrideBelowRootPort0StopsLtrForTheFunctionsAfterIt) {
  Topology t = TwoHierarchies();
  // The first entry differs only in its revision; the second matches any revision.
  t.board().policy.pcie.ltr_override = std::vector<sim::LtrOverrideSpec>{
      {kVendor, 0x1100, 0x12, 0x8001, 0x8001}, {kVendor, 0x1100, 0xFF, 0x8C40, 0x0C40}};
  auto platform = BootPlatform(t.board());
  EXPECT_EQ(DevCtl2(*platform, {1, 0, 0}) & 0x0400, 0) << "its own override counts already";
  EXPECT_EQ(DevCtl2(*platform, {2, 0, 0}) & 0x0400, 0);
  // The latency registers are programmed anyway: the override merged with the policy, within
  // the register's 13 latency bits.
  EXPECT_EQ(Latencies(*platform, {1, 0, 0}), 0x0C400C40u);
  EXPECT_EQ(Latencies(*platform, {2, 0, 0}), 0x0C400C40u);
  // Only the snoop half had bit 15 set; it gets bit 14 on its way to the host register.
  EXPECT_EQ(HostLatency(*platform), 0xCC400000u);
  EXPECT_EQ(GetPegState()->Policy.LtrOverrideNonSnoop, 0);
}

TEST(PegLtr, FunctionsBeforeTheOverrideKeepTheirEnable) {
  Topology t = TwoHierarchies();
  t.board().policy.pcie.ltr_override =
      std::vector<sim::LtrOverrideSpec>{{kVendor, 0x1200, 0xFF, 0x0001, 0x9001}};
  auto platform = BootPlatform(t.board());
  EXPECT_EQ(DevCtl2(*platform, {1, 0, 0}) & 0x0400, 0x0400);
  EXPECT_EQ(DevCtl2(*platform, {2, 0, 0}) & 0x0400, 0);
  EXPECT_EQ(HostLatency(*platform), 0x0000D001u) << "snoop without bit 15 is not gathered";
}

// LtrEnable must be exactly 1; ObffEnable likewise, and OBFF needs the WAKE# capability.
TEST(PegLtr, PolicyValuesOtherThanOneEnableNothing) {
  struct Case {
    uint8_t ltr_enable, obff_enable;
    bool obff_capable;
    uint16_t expected;
    uint32_t latencies;
  };
  for (Case c : {Case{2, 1, true, 0x6000, 0}, Case{1, 1, false, 0x0400, 0x0C401003},
                 Case{1, 2, true, 0x0400, 0x0C401003}}) {
    Topology t = TwoHierarchies();
    t.board().pcie[1].obff = c.obff_capable;
    t.board().policy.pcie.peg_power_mgmt[0] = {0x1003, 0x0C40, c.obff_enable, c.ltr_enable};
    auto platform = BootPlatform(t.board());
    EXPECT_EQ(DevCtl2(*platform, {1, 0, 0}) & 0x6400, c.expected);
    EXPECT_EQ(Latencies(*platform, {1, 0, 0}), c.latencies);
  }
}

TEST(PegLtr, RecordsOfOneFunction) {
  Topology t = TwoHierarchies();
  t.board().pcie.resize(2);
  auto platform = BootPlatform(t.board());
  std::vector<std::string> records = Records(*platform);
  auto at =
      std::find(records.begin(), records.end(), ReadWrite(k16, At(1, 0, 0, 0x98), 0x0400, 0x9BFF));
  ASSERT_NE(at, records.end());
  EXPECT_EQ(*(at + 1), ReadWrite(k16, At(1, 0, 0, 0x14C), 0x1003, 0xE000));
  EXPECT_EQ(*(at + 2), ReadWrite(k16, At(1, 0, 0, 0x14E), 0x0C40, 0xE000));
  EXPECT_EQ(*(at + 3), ReadWrite(k32, 0xFED10000 + 0x5D30, 0, 0));
}

}  // namespace
