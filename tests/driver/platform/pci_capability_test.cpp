// The capability walks of the configuration space: the standard list and the extended list each
// find their capability, and a list that loops back on itself ends the walk instead of hanging
// the boot.
#include <gtest/gtest.h>

#include "driver/platform/pci_capability.h"
#include "tests/support/pcie_fixture.h"

namespace {

using namespace pcietest;

// Capability lists that loop end the walks instead of hanging the boot.
TEST(CapabilityWalk, LoopingListsEndTheWalk) {
  Topology t;
  t.RootPort(0, 1, 1);
  t.Add(PcieKind::kEndpoint, {1, 0, 0}).ltr = true;
  t.board().pcie.back().ltr_extended_capability = true;
  auto platform = StartPlatform(t.board());
  EXPECT_EQ(FindPcieCapability(1, 0, 0), 0x70);
  EXPECT_EQ(FindExtendedCapability(0x100000, 0x0018), 0x148u);
  sim::ConfigSpace& config = Config(*platform, {1, 0, 0});
  config.Set8(0x41, 0x40);          // power management points back at itself
  config.Set32(0x100, 0x10010001);  // error reporting points back at itself
  EXPECT_EQ(FindPcieCapability(1, 0, 0), 0);
  EXPECT_EQ(FindExtendedCapability(0x100000, 0x0018), 0u);
  EXPECT_TRUE(Logged("loops"));
  // Without the capability-list flag there is no list to walk.
  config.Set8(0x41, 0x70);
  config.Set16(0x06, 0x0000);
  EXPECT_EQ(FindPcieCapability(1, 0, 0), 0);
}

}  // namespace
