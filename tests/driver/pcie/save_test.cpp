// The Device Control save and the order of every record the link configuration makes in one
// boot.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/firmware/boot_script_replay.h"
#include "tests/support/pcie_fixture.h"
#include "tests/support/resume.h"

namespace {

using namespace pcietest;

TEST(SavePegDeviceControl, ExtendedTagsOnFunctionsBelowTheRootPortOnly) {
  Topology t;
  sim::PcieFunctionModel& root = t.RootPort(0, 1, 1);
  root.extended_tag = true;
  root.max_payload_code = 1;
  t.Add(PcieKind::kEndpoint, {1, 0, 0}).extended_tag = true;
  t.Add(PcieKind::kEndpoint, {1, 0, 1}).extended_tag = false;
  auto platform = BootPlatform(t.board());
  std::vector<std::string> records = Records(*platform);
  // Device Control: 0x2810 at reset, payload code 1 (256 bytes) in bits 7:5.
  for (const std::string& expected :
       {Write(k16, At(0, 1, 0, 0xA8), 0x2830), Write(k16, At(1, 0, 0, 0x78), 0x2930),
        Write(k16, At(1, 0, 1, 0x78), 0x2830)}) {
    EXPECT_NE(std::find(records.begin(), records.end(), expected), records.end()) << expected;
  }
  EXPECT_EQ(Config(*platform, {1, 0, 0}).Read(0x78, 2), 0x2930u);
}

// The default board (its graphics card is a PCI Express endpoint), every record of the
// PCI-enumeration-complete work in order.
TEST(PegLinkConfiguration, DefaultBoardRecordsInOrder) {
  auto platform = BootPlatform(DefaultBoardWithPcieCard());
  std::vector<std::string> records = Records(*platform);
  std::vector<std::string> expected = {
      // The walk: bus numbers of the root port and its endpoint.
      Write(k32, At(0, 1, 0, 0x18), 0x00010100), Write(k32, At(1, 0, 0, 0x18), 0),
      // Common clock on both ends; the root port's link retrained once no training is in
      // progress, and waited on until it has trained.
      ReadWrite(k8, At(0, 1, 0, 0xB0), 0x40, 0xBF), ReadWrite(k8, At(1, 0, 0, 0x80), 0x40, 0xBF),
      TrainingPoll(At(0, 1, 0, 0xB2)), ReadWrite(k8, At(0, 1, 0, 0xB0), 0x20, 0xDF),
      TrainingPoll(At(0, 1, 0, 0xB2)), Write(k32, At(0, 0, 0, 0x54), 0x19),
      // Automatic ASPM: L0s and L1 fit the endpoint's acceptable latencies (512 ns against the
      // larger L0s exit code 2, 128-256 ns; 16 us against the L1 exit code 3, 4-8 us). L1 on
      // the upstream end of the link first.
      ReadWrite(k32, At(0, 1, 0, 0xAC), 0xC00, 0xFFFFF3FF),
      ReadWrite(k32, At(0, 1, 0, 0x200), 0, 0xF3FFFFFF),
      ReadWrite(k32, At(0, 1, 0, 0x258), 4, 0xFFFFFFFB), Write(k8, At(0, 1, 0, 0xB0), 0x43),
      Write(k8, At(1, 0, 0, 0x80), 0x43),
      // Then LTR from the root port down (the policy leaves OBFF off); endpoint latencies
      // 0x1003.
      ReadWrite(k16, At(0, 1, 0, 0xC8), 0x0400, 0x9BFF),
      ReadWrite(k16, At(1, 0, 0, 0x98), 0x0400, 0x9BFF),
      ReadWrite(k16, At(1, 0, 0, 0x14C), 0x1003, 0xE000),
      ReadWrite(k16, At(1, 0, 0, 0x14E), 0x1003, 0xE000), ReadWrite(k32, 0xFED15D30, 0, 0),
      // Device Control with 256-byte payloads; the endpoint with extended tags.
      Write(k16, At(0, 1, 0, 0xA8), 0x2830), Write(k16, At(1, 0, 0, 0x78), 0x2930)};
  ASSERT_GE(records.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(records.begin(), records.begin() + expected.size()), expected);
  // Then the IGD and PAM registers, and the lock.
  EXPECT_EQ(records[expected.size()].substr(0, 24), Write(k32, At(0, 2, 0, 0xE8), 0).substr(0, 24));
  EXPECT_EQ(records.back().substr(0, 9), "IO_WRITE ");
}

// Replaying the script on the machine reset to its power-on state restores what the boot left in
// the PEG hierarchy (the retrain and its poll included).
TEST(PegLinkConfiguration, ReplayRestoresTheHierarchy) {
  auto platform = BootPlatform(DefaultBoardWithPcieCard());
  std::vector<uint8_t> root(Config(*platform, {0, 1, 0}).bytes().begin(),
                            Config(*platform, {0, 1, 0}).bytes().end());
  std::vector<uint8_t> endpoint(Config(*platform, {1, 0, 0}).bytes().begin(),
                                Config(*platform, {1, 0, 0}).bytes().end());
  sim::test::PowerCycleForResume(*platform);
  sim::ReplayResult result =
      sim::ReplayBootScript(platform->boot_script().records(), platform->machine());
  EXPECT_TRUE(result.failed_polls.empty());
  EXPECT_TRUE(result.unclaimed_records.empty());
  EXPECT_TRUE(result.unrouted_records.empty());
  EXPECT_FALSE(result.malformed.has_value());
  EXPECT_EQ(std::vector<uint8_t>(Config(*platform, {0, 1, 0}).bytes().begin(),
                                 Config(*platform, {0, 1, 0}).bytes().end()),
            root);
  EXPECT_EQ(std::vector<uint8_t>(Config(*platform, {1, 0, 0}).bytes().begin(),
                                 Config(*platform, {1, 0, 0}).bytes().end()),
            endpoint);
}

}  // namespace
