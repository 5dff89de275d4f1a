// Active-state power management: the policy modes, the automatic computation and its early
// returns, the root port's preparation, and what every Link Control gets.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/pcie/peg_aspm.h"
#include "driver/pcie/peg_device_table.h"
#include "driver/pcie/peg_links.h"
#include "driver/pcie/peg_policy.h"
#include "host/text/hex.h"
#include "tests/support/pcie_fixture.h"

namespace {

using namespace pcietest;

uint8_t Aspm(sim::Platform& platform, sim::PciLocation location, uint32_t cap) {
  return static_cast<uint8_t>(Config(platform, location).Read(cap + 0x10, 1) & 3);
}

// Root port 0/1/0 with one endpoint 1/0/0 on a link with the slot clock on both ends.
Topology OneLink(uint8_t root_support, uint8_t endpoint_support) {
  Topology t;
  t.RootPort(0, 1, 1).aspm_support = root_support;
  t.Add(PcieKind::kEndpoint, {1, 0, 0}).aspm_support = endpoint_support;
  return t;
}

TEST(PegAspm, PolicyModes) {
  struct Case {
    uint8_t mode, l0s;
    bool slot_clock;  // of the endpoint: without it no common clock is set
    uint8_t root, endpoint;
    bool prepared;
  };
  for (Case c : {
           Case{0, 3, true, 0, 0, false},
           Case{1, 1, true, 1, 0, true},  // root port L0s, functions none
           Case{1, 2, true, 0, 1, true},
           Case{2, 0, true, 2, 2, true},
           Case{3, 0, true, 2, 2, true},  // L1 only, no L0s
           Case{3, 3, true, 3, 3, true},
           Case{3, 1, true, 3, 2, true},  // L0s on the root port only
           Case{3, 2, true, 2, 3, true},  // L0s on the functions only
           Case{9, 3, true, 0, 0, true},  // unknown mode: prepared, but ASPM off
           Case{2, 0, false, 0, 0, false},
           Case{4, 3, false, 0, 0, false},
       }) {
    SCOPED_TRACE(testing::Message() << "mode " << int{c.mode} << " l0s " << int{c.l0s}
                                    << (c.slot_clock ? "" : " no common clock"));
    Topology t = OneLink(3, 3);
    t.board().pcie[1].slot_clock = c.slot_clock;
    t.board().policy.pcie.aspm_mode = {c.mode, 0, 0};
    t.board().policy.pcie.aspm_l0s = {c.l0s, 0, 0};
    auto platform = BootPlatform(t.board());
    EXPECT_EQ(Aspm(*platform, {0, 1, 0}, 0xA0), c.root);
    EXPECT_EQ(Aspm(*platform, {1, 0, 0}, 0x70), c.endpoint);
    std::vector<std::string> records = Records(*platform);
    bool prepared =
        std::find(records.begin(), records.end(),
                  ReadWrite(k32, At(0, 1, 0, 0xAC), 0xC00, 0xFFFFF3FF)) != records.end();
    EXPECT_EQ(prepared, c.prepared);
    EXPECT_EQ(Config(*platform, {0, 1, 0}).Read(0x200, 4), c.prepared ? 0u : 0x0C000000u);
    EXPECT_EQ(Config(*platform, {0, 1, 0}).Read(0x258, 4), c.prepared ? 4u : 0u);
  }
}

// The automatic computation on its own, after the walk and the link set-up (the root port has
// not been prepared, so it reports its own support).
uint8_t AutoAspm(const Topology& topology) {
  auto platform = StartPlatform(const_cast<Topology&>(topology).board());
  LoadPegPolicy();
  EXPECT_EQ(BuildPegDeviceTable(), EFI_SUCCESS);
  SetupPegLinks();
  return ComputeAutoAspm(0);
}

TEST(ComputeAutoAspm, SupportOptionalityLatenciesAndOverrides) {
  struct Case {
    const char* name;
    uint8_t root_support, endpoint_support;
    bool optionality;
    uint8_t root_l0s_exit, endpoint_l0s_exit, l0s_acceptable;
    uint8_t root_l1_exit, endpoint_l1_exit, l1_acceptable;
    int aspm_mask;  // -1: no override table
    uint8_t expected;
  };
  for (Case c : {
           Case{"root 1, endpoint 2: 1 is not above 2", 1, 2, true, 0, 0, 7, 0, 0, 7, -1, 1},
           Case{"endpoint L1 only without optionality", 3, 2, false, 0, 0, 7, 0, 0, 7, -1, 0},
           Case{"endpoint L1 only with optionality", 3, 2, true, 0, 0, 7, 0, 0, 7, -1, 2},
           Case{"endpoint L0s within its latency", 3, 1, false, 2, 1, 2, 0, 0, 7, -1, 1},
           Case{"endpoint L0s beyond its latency", 3, 1, false, 3, 1, 2, 0, 0, 7, -1, 0},
           Case{"root's larger L1 exit beyond the endpoint", 3, 3, true, 0, 0, 7, 4, 1, 3, -1, 1},
           Case{"both exits within", 3, 3, true, 4, 4, 4, 3, 3, 3, -1, 3},
           Case{"override mask 2", 3, 3, true, 0, 0, 7, 0, 0, 7, 2, 2},
           Case{"override mask 0", 3, 3, true, 0, 0, 7, 0, 0, 7, 0, 0},
       }) {
    SCOPED_TRACE(c.name);
    Topology t = OneLink(c.root_support, c.endpoint_support);
    sim::PcieFunctionModel& root = t.board().pcie[0];
    sim::PcieFunctionModel& endpoint = t.board().pcie[1];
    endpoint.aspm_optionality = c.optionality;
    root.l0s_exit_code = c.root_l0s_exit;
    endpoint.l0s_exit_code = c.endpoint_l0s_exit;
    endpoint.l0s_acceptable_code = c.l0s_acceptable;
    root.l1_exit_code = c.root_l1_exit;
    endpoint.l1_exit_code = c.endpoint_l1_exit;
    endpoint.l1_acceptable_code = c.l1_acceptable;
    if (c.aspm_mask >= 0) {
      t.board().policy.pcie.aspm_override = std::vector<sim::AspmOverrideSpec>{
          {0x6D00, 0x9999, 0xFF, 0},
          {endpoint.vendor_id, endpoint.device_id, 0xFF, static_cast<uint8_t>(c.aspm_mask)}};
    }
    EXPECT_EQ(AutoAspm(t), c.expected);
  }
}

// The first function that brings the result to 0 ends the computation; every function is
// compared with the root port's own exit latencies, also behind a switch.
TEST(ComputeAutoAspm, FirstFunctionWithoutAspmEndsIt) {
  Topology t;
  t.RootPort(0, 1, 3).l1_exit_code = 5;
  t.Add(PcieKind::kSwitchUpstream, {1, 0, 0}, 2, 3);
  t.Add(PcieKind::kSwitchDownstream, {2, 0, 0}, 3, 3);
  t.Add(PcieKind::kEndpoint, {3, 0, 0}).l1_acceptable_code = 4;  // below the root's L1 exit 5
  EXPECT_EQ(AutoAspm(t), 1);
  EXPECT_EQ(GetPegState()->Decisions[0].AspmReason, kPegAspmAutoL1Latency);
  EXPECT_EQ(GetPegState()->Decisions[0].AspmBy, 1);
  t.board().pcie[3].aspm_support = 0;
  EXPECT_EQ(AutoAspm(t), 0);
  EXPECT_EQ(GetPegState()->Decisions[0].AspmReason, kPegAspmAutoSupport);
}

TEST(ComputeAutoAspm, RootPortAloneReportsItsOwnSupport) {
  Topology t;
  t.RootPort(0, 1, 1).aspm_support = 2;
  EXPECT_EQ(AutoAspm(t), 2);
}

// In the whole pass the preparation has already made the root port report both states, so a
// root port supporting only L0s with an L1 endpoint ends with L1 on both.
TEST(PegAspm, AutomaticPassAfterPreparation) {
  Topology t = OneLink(1, 2);
  t.board().policy.pcie.aspm_mode = {4, 0, 0};
  auto platform = BootPlatform(t.board());
  EXPECT_EQ(Config(*platform, {0, 1, 0}).Read(0xAC, 4) & 0xC00, 0xC00u);
  EXPECT_EQ(Aspm(*platform, {0, 1, 0}, 0xA0), 2);
  EXPECT_EQ(Aspm(*platform, {1, 0, 0}, 0x70), 2);
}

// A root port with nothing below never gets common clock, so ASPM stays off in every mode.
TEST(PegAspm, RootPortWithoutFunctionsEndsWithAspmOff) {
  for (uint8_t mode : {1, 2, 3, 4, 5}) {
    Topology t;
    t.RootPort(0, 1, 1);
    t.board().policy.pcie.aspm_mode = {mode, 0, 0};
    t.board().policy.pcie.aspm_l0s = {3, 0, 0};
    auto platform = BootPlatform(t.board());
    EXPECT_EQ(Aspm(*platform, {0, 1, 0}, 0xA0), 0) << int{mode};
  }
}

// Per root port: the preparation, the Link Control of the root port and then of each function
// (the low byte as read back; L1 on the upstream end first), then the root port's and each
// function's LTR records; the host register last.
TEST(PegAspm, RecordOrder) {
  Topology t = OneLink(3, 3);
  t.board().policy.pcie.aspm_mode = {2, 0, 0};
  auto platform = StartPlatform(t.board());
  LoadPegPolicy();
  ASSERT_EQ(BuildPegDeviceTable(), EFI_SUCCESS);
  SetupPegLinks();
  size_t first = platform->boot_script().records().size();
  ConfigurePegPowerManagement();
  EXPECT_EQ(
      Records(*platform, first),
      (std::vector<std::string>{
          ReadWrite(k32, At(0, 1, 0, 0xAC), 0xC00, 0xFFFFF3FF),
          ReadWrite(k32, At(0, 1, 0, 0x200), 0, 0xF3FFFFFF),
          ReadWrite(k32, At(0, 1, 0, 0x258), 4, 0xFFFFFFFB), Write(k8, At(0, 1, 0, 0xB0), 0x42),
          Write(k8, At(1, 0, 0, 0x80), 0x42), ReadWrite(k16, At(0, 1, 0, 0xC8), 0, 0x9BFF),
          ReadWrite(k16, At(1, 0, 0, 0x98), 0, 0x9BFF), ReadWrite(k32, 0xFED15D30, 0, 0)}));
}

// Root port 0/1/0, a switch (upstream 1/0/0, downstream 2/0/0 and 2/1/0) with exit latencies of
// 100 ns and 3 us, and two endpoints 3/0/0 and 4/0/0 that accept 512 ns and 16 us.
Topology SwitchWithTwoEndpoints() {
  Topology t;
  sim::PcieFunctionModel& root = t.RootPort(0, 1, 4);
  root.l0s_exit_code = 2;  // 128-256 ns
  root.l1_exit_code = 3;   // 4-8 us
  struct SwitchPort {
    PcieKind kind;
    sim::PciLocation location;
    uint8_t secondary;
    uint8_t subordinate;
  };
  // Each port is set up right after it is added: a later Add may move the earlier ones.
  for (const SwitchPort& p : {SwitchPort{PcieKind::kSwitchUpstream, {1, 0, 0}, 2, 4},
                              SwitchPort{PcieKind::kSwitchDownstream, {2, 0, 0}, 3, 3},
                              SwitchPort{PcieKind::kSwitchDownstream, {2, 1, 0}, 4, 4}}) {
    sim::PcieFunctionModel& port = t.Add(p.kind, p.location, p.secondary, p.subordinate);
    port.l0s_exit_code = 1;  // 64-128 ns
    port.l1_exit_code = 2;   // 2-4 us
  }
  for (uint8_t bus : {3, 4}) {
    sim::PcieFunctionModel& endpoint = t.Add(PcieKind::kEndpoint, {bus, 0, 0});
    endpoint.l0s_exit_code = 1;
    endpoint.l1_exit_code = 2;
    endpoint.l0s_acceptable_code = 3;  // 512 ns
    endpoint.l1_acceptable_code = 4;   // 16 us
  }
  t.board().policy.pcie.aspm_mode = {4, 0, 0};
  return t;
}

const sim::PciLocation kSwitchHierarchy[] = {{0, 1, 0}, {1, 0, 0}, {2, 0, 0},
                                             {2, 1, 0}, {3, 0, 0}, {4, 0, 0}};
uint32_t CapOf(sim::PciLocation location) {
  return location == sim::PciLocation{0, 1, 0} ? 0xA0 : 0x70;
}

// The switch ports' acceptable-latency fields are reserved (they read 0, as 64 ns and 1 us would
// be): only the endpoints' acceptable latencies count. The largest exit latency codes of a link
// end pair are L0s 2 (256 ns) and L1 3 (8 us): within 512 ns and 16 us, both states fit;
// an endpoint accepting less drops the state it cannot wait for.
TEST(ComputeAutoAspm, OnlyEndpointsAcceptableLatenciesCount) {
  struct Case {
    const char* name;
    uint8_t l0s_acceptable, l1_acceptable;  // of endpoint 4/0/0
    uint8_t expected;
  };
  for (Case c : {Case{"both fit", 3, 4, 3}, Case{"L0s exactly at 256 ns", 2, 4, 3},
                 Case{"L0s above 128 ns", 1, 4, 2}, Case{"L1 above 4 us", 3, 2, 1},
                 Case{"neither", 1, 2, 0}}) {
    SCOPED_TRACE(c.name);
    Topology t = SwitchWithTwoEndpoints();
    t.board().pcie.back().l0s_acceptable_code = c.l0s_acceptable;
    t.board().pcie.back().l1_acceptable_code = c.l1_acceptable;
    auto platform = BootPlatform(t.board());
    for (sim::PciLocation location : kSwitchHierarchy) {
      EXPECT_EQ(Aspm(*platform, location, CapOf(location)), c.expected)
          << sim::PciLocationText(location);
    }
  }
}

// A link state is enabled on a link only when both of its ends support it, whatever the mode
// asks for; the other links keep theirs.
TEST(PegAspm, StateOnlyWhereBothEndsOfTheLinkSupportIt) {
  struct Case {
    const char* name;
    uint8_t mode, l0s;
    uint8_t endpoint_support;    // of 3/0/0, below 2/0/0
    uint8_t downstream_support;  // of 2/0/0
    uint8_t root, upstream, downstream, endpoint, other_endpoint;
  };
  for (Case c : {
           Case{"mode 1: root port L0s, its partner L1 only", 1, 1, 2, 3, 0, 0, 0, 0, 0},
           Case{"mode 3: endpoint L1 only", 3, 3, 2, 3, 3, 3, 2, 2, 3},
           Case{"mode 3: downstream port L1 only", 3, 3, 3, 2, 3, 3, 2, 2, 3},
           Case{"mode 3: endpoint L0s only", 3, 3, 1, 3, 3, 3, 1, 1, 3},
           // The automatic result is one state for the whole hierarchy.
           Case{"automatic: endpoint L0s only", 4, 0, 1, 3, 1, 1, 1, 1, 1},
       }) {
    SCOPED_TRACE(c.name);
    Topology t = SwitchWithTwoEndpoints();
    t.board().policy.pcie.aspm_mode = {c.mode, 0, 0};
    t.board().policy.pcie.aspm_l0s = {c.l0s, 0, 0};
    t.board().pcie[2].aspm_support = c.downstream_support;
    t.board().pcie[4].aspm_support = c.endpoint_support;
    if (c.mode == 1) {  // one link: the root port and an endpoint supporting L1 only
      t = Topology();
      t.RootPort(0, 1, 1);
      t.Add(PcieKind::kEndpoint, {1, 0, 0}).aspm_support = 2;
      t.board().policy.pcie.aspm_mode = {1, 0, 0};
      t.board().policy.pcie.aspm_l0s = {1, 0, 0};
      auto platform = BootPlatform(t.board());
      EXPECT_EQ(Aspm(*platform, {0, 1, 0}, 0xA0), c.root);
      EXPECT_EQ(Aspm(*platform, {1, 0, 0}, 0x70), c.upstream);
      continue;
    }
    auto platform = BootPlatform(t.board());
    EXPECT_EQ(Aspm(*platform, {0, 1, 0}, 0xA0), c.root);
    EXPECT_EQ(Aspm(*platform, {1, 0, 0}, 0x70), c.upstream);
    EXPECT_EQ(Aspm(*platform, {2, 0, 0}, 0x70), c.downstream);
    EXPECT_EQ(Aspm(*platform, {3, 0, 0}, 0x70), c.endpoint);
    EXPECT_EQ(Aspm(*platform, {4, 0, 0}, 0x70), c.other_endpoint);
  }
}

// The Link Control writes (and their records) go link by link from the root port down, the
// upstream end first when L1 is being enabled and the downstream ends first when it is being
// disabled.
TEST(PegAspm, L1UpstreamEndFirstOnAndLastOff) {
  struct Case {
    const char* name;
    uint8_t mode;
    bool l1_on_before;
    std::vector<sim::PciLocation> order;
  };
  for (const Case& c : {Case{"enabling L1",
                             2,
                             false,
                             {{0, 1, 0}, {1, 0, 0}, {2, 1, 0}, {4, 0, 0}, {2, 0, 0}, {3, 0, 0}}},
                        Case{"disabling L1",
                             9,
                             true,
                             {{1, 0, 0}, {0, 1, 0}, {4, 0, 0}, {2, 1, 0}, {3, 0, 0}, {2, 0, 0}}}}) {
    SCOPED_TRACE(c.name);
    Topology t = SwitchWithTwoEndpoints();
    t.board().policy.pcie.aspm_mode = {c.mode, 0, 0};
    auto platform = StartPlatform(t.board());
    if (c.l1_on_before) {
      for (sim::PciLocation location : kSwitchHierarchy) {
        platform->machine().ConfigWrite(location, CapOf(location) + 0x10, 1, 0x02);
      }
    }
    size_t first = platform->boot_script().records().size();
    platform->InstallPciEnumerationComplete();
    std::vector<std::string> expected;
    for (sim::PciLocation location : c.order) {
      expected.push_back(sim::Hex(
          At(location.bus, location.device, location.function, CapOf(location) + 0x10), 8));
    }
    std::vector<std::string> link_controls;
    for (const std::string& record : Records(*platform, first)) {
      std::string address = record.substr(14, 10);
      if (record.rfind("MEM_WRITE   8", 0) == 0 &&
          std::find(expected.begin(), expected.end(), address) != expected.end()) {
        link_controls.push_back(address);
      }
    }
    EXPECT_EQ(link_controls, expected);
  }
}

}  // namespace
