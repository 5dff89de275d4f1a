// Latency tolerance reporting and buffer flush/fill: the latency merge, the override table, the
// enables each function gets, its latency registers, and the host latency register.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/pcie/peg_ltr.h"
#include "host/machine/snapshot.h"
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

// The override's requirement bit 15 is not a latency bit: the latency registers' bits 15:13 are
// reserved, and the record S3 resume replays carries the latency alone.
TEST(PegLtr, LatencyRecordsCarryNoReservedBits) {
  Topology t = TwoHierarchies();
  t.board().policy.pcie.ltr_override =
      std::vector<sim::LtrOverrideSpec>{{kVendor, 0x1100, 0xFF, 0x8C40, 0x8C40}};
  auto platform = BootPlatform(t.board());
  std::vector<std::string> records = Records(*platform);
  for (uint32_t offset : {0x14Cu, 0x14Eu}) {
    EXPECT_NE(std::find(records.begin(), records.end(),
                        ReadWrite(k16, At(1, 0, 0, offset), 0x0C40, 0xE000)),
              records.end())
        << std::hex << offset;
  }
}

// Root port 0/1/0 with LTR, a switch (upstream 1/0/0, downstream 2/0/0 to bus 3 and 2/1/0 to bus
// 4) whose ports support LTR as given, and LTR-capable endpoints 3/0/0 and 4/0/0.
Topology LtrSwitch(bool upstream, bool downstream0, bool downstream1) {
  Topology t;
  t.RootPort(0, 1, 4).ltr = true;
  t.Add(PcieKind::kSwitchUpstream, {1, 0, 0}, 2, 4).ltr = upstream;
  t.Add(PcieKind::kSwitchDownstream, {2, 0, 0}, 3, 3).ltr = downstream0;
  t.Add(PcieKind::kSwitchDownstream, {2, 1, 0}, 4, 4).ltr = downstream1;
  for (uint8_t bus : {3, 4}) {
    sim::PcieFunctionModel& endpoint = t.Add(PcieKind::kEndpoint, {bus, 0, 0});
    endpoint.ltr = true;
    endpoint.ltr_extended_capability = true;
    endpoint.device_id = static_cast<uint16_t>(0x3000 + bus);
  }
  t.board().policy.pcie.peg_power_mgmt[0] = {0x1003, 0x1003, 0, 1};
  return t;
}

bool LtrOn(sim::Platform& platform, sim::PciLocation location) {
  return (Config(platform, location).Read(0x98, 2) & 0x0400) != 0;
}

// An LTR message goes up through every switch port to the root port: a function gets LTR only
// when every port on its path has it enabled.
TEST(PegLtr, OnlyBelowPortsThatHaveLtrEnabled) {
  struct Case {
    const char* name;
    bool upstream, downstream0, downstream1;
    bool endpoint3, endpoint4;
    const char* blocker3;  // the nearest port without LTR above 3/0/0, or nullptr
  };
  for (Case c : {Case{"every port has LTR", true, true, true, true, true, nullptr},
                 Case{"no switch port has LTR", false, false, false, false, false, "2/0/0"},
                 // The downstream port is then off for its own path: it is the nearest.
                 Case{"only the upstream port lacks it", false, true, true, false, false, "2/0/0"},
                 Case{"one downstream port lacks it", true, false, true, false, true, "2/0/0"}}) {
    SCOPED_TRACE(c.name);
    auto platform = BootPlatform(LtrSwitch(c.upstream, c.downstream0, c.downstream1).board());
    EXPECT_EQ(LtrOn(*platform, {3, 0, 0}), c.endpoint3);
    EXPECT_EQ(LtrOn(*platform, {4, 0, 0}), c.endpoint4);
    EXPECT_EQ(LtrOn(*platform, {1, 0, 0}), c.upstream);
    // The policy latencies are programmed whatever the enable.
    EXPECT_EQ(Latencies(*platform, {3, 0, 0}), 0x10031003u);
    const PegRootPortDecisions& d = GetPegState()->Decisions[0];
    // Table: 0/1/0, 4/0/0, 3/0/0, 2/0/0, 2/1/0, 1/0/0.
    EXPECT_EQ((d.Flags[2] & kPegEntryLtrPathOff) != 0, c.blocker3 != nullptr);
    if (c.blocker3 != nullptr) {
      uint64_t entry = GetPegState()->DeviceTable[0].Entries[d.LtrPathBy[2]];
      EXPECT_EQ(sim::PciLocationText({static_cast<uint8_t>(entry >> 20),
                                      static_cast<uint8_t>((entry >> 15) & 0x1F),
                                      static_cast<uint8_t>((entry >> 12) & 7)}),
                c.blocker3);
    }
  }
}

// An endpoint reached early in table order would keep its LTR enable while an override of a
// sibling, gathered after it, keeps the switch ports above both of them off: its path has no
// LTR, so it ends off too; the enables are written from the root port down.
TEST(PegLtr, OverrideThatTurnsTheSwitchOffTurnsItsEndpointsOff) {
  Topology t = LtrSwitch(true, true, true);
  t.board().policy.pcie.ltr_override =
      std::vector<sim::LtrOverrideSpec>{{kVendor, 0x3003, 0xFF, 0x8C40, 0x8C40}};
  auto platform = BootPlatform(t.board());
  EXPECT_FALSE(LtrOn(*platform, {4, 0, 0})) << "reached before the override, but below 2/1/0";
  EXPECT_FALSE(LtrOn(*platform, {3, 0, 0}));
  EXPECT_FALSE(LtrOn(*platform, {2, 1, 0}));
  EXPECT_FALSE(LtrOn(*platform, {1, 0, 0}));
  EXPECT_EQ(Config(*platform, {0, 1, 0}).Read(0xC8, 2) & 0x0400, 0x0400u);
  std::vector<std::string> records = Records(*platform);
  auto position = [&](sim::PciLocation l) {
    return std::find(records.begin(), records.end(),
                     ReadWrite(k16, At(l.bus, l.device, l.function, 0x98), 0, 0x9BFF)) -
           records.begin();
  };
  EXPECT_LT(position({1, 0, 0}), position({2, 0, 0}));
  EXPECT_LT(position({2, 1, 0}), position({4, 0, 0}));
  EXPECT_LT(position({4, 0, 0}), static_cast<long>(records.size()));
}

}  // namespace
