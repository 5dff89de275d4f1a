// Register names as reports and board files use them: found through the capability lists where
// those place the registers, the function's own registers by location, and an unnamed byte as its
// aligned dword.
#include <gtest/gtest.h>

#include "host/machine/register_names.h"

namespace sim {
namespace {

std::array<uint8_t, kConfigSpaceSize> Bridge() {
  std::array<uint8_t, kConfigSpaceSize> config{};
  config[0x0E] = 0x01;  // type 1
  config[0x06] = 0x10;  // capability list present
  config[0x34] = 0x40;
  config[0x40] = 0x01;  // power management, next at 0xA0
  config[0x41] = 0xA0;
  config[0xA0] = 0x10;  // PCI Express, last
  // LTR extended capability at 0x140, behind one at 0x100.
  config[0x100] = 0x01;
  config[0x103] = 0x14;  // next 0x140
  config[0x140] = 0x18;
  return config;
}

TEST(RegisterNames, ByOffset) {
  struct Case {
    PciLocation location;
    uint32_t offset;
    const char* name;
    uint64_t start;
    int width;
  } cases[] = {
      {{0, 1, 0}, 0xB1, "link_control", 0xB0, 2},
      {{0, 1, 0}, 0xA8, "device_control", 0xA8, 2},
      {{0, 1, 0}, 0xC8, "device_control_2", 0xC8, 2},
      {{0, 1, 0}, 0x146, "ltr_max_no_snoop_latency", 0x146, 2},
      {{0, 1, 0}, 0x1A, "bus_numbers", 0x18, 4},
      {{0, 1, 0}, 0x41, "", 0x40, 4},  // inside a capability the table does not name
      {{0, 0, 0}, 0x83, "pam3", 0x83, 1},
      {{0, 2, 0}, 0xFE, "opregion_address", 0xFC, 4},
  };
  std::array<uint8_t, kConfigSpaceSize> bridge = Bridge();
  for (const Case& c : cases) {
    NamedRegister named = ConfigRegisterAt(c.location, bridge, c.offset);
    EXPECT_EQ(named.name, c.name) << c.offset;
    EXPECT_EQ(named.id.offset, c.start) << c.name;
    EXPECT_EQ(named.id.width, c.width) << c.name;
  }
  EXPECT_EQ(DescribeRegister(ConfigRegisterAt({0, 1, 0}, bridge, 0xB0)), "link_control (0xB0)");
  EXPECT_EQ(DescribeRegister(ConfigRegisterAt({0, 1, 0}, bridge, 0x42)), "register 0x40");
  EXPECT_EQ(DescribeRegister(RegisterAt(RegisterSpace::kMchBar, 0x5D32)), "host_latency (0x5D30)");
  EXPECT_EQ(DescribeRegister(RegisterAt(RegisterSpace::kIoPort, 0xB2)), "port 0x00B2");
}

TEST(RegisterNames, ByNameOnlyWhereTheFunctionHasIt) {
  std::array<uint8_t, kConfigSpaceSize> bridge = Bridge();
  RegisterId id;
  ASSERT_TRUE(FindConfigRegister({0, 1, 0}, bridge, "link_control", &id));
  EXPECT_EQ(id.offset, 0xB0u);
  EXPECT_FALSE(FindConfigRegister({0, 1, 0}, bridge, "bar2", &id)) << "a bridge has two BARs";
  EXPECT_FALSE(FindConfigRegister({0, 1, 0}, bridge, "pam0", &id)) << "not the host bridge";
  std::array<uint8_t, kConfigSpaceSize> endpoint{};
  EXPECT_FALSE(FindConfigRegister({1, 0, 0}, endpoint, "link_control", &id))
      << "no PCI Express capability";
  EXPECT_TRUE(IsRegisterName(RegisterSpace::kConfig, "pam0"));
  EXPECT_FALSE(IsRegisterName(RegisterSpace::kMchBar, "pam0"));
}

// A capability chain that loops still ends.
TEST(RegisterNames, LoopingCapabilityListEnds) {
  std::array<uint8_t, kConfigSpaceSize> config{};
  config[0x06] = 0x10;
  config[0x34] = 0x40;
  config[0x40] = 0x05;
  config[0x41] = 0x40;  // points at itself
  config[0x100] = 0x01;
  config[0x103] = 0x10;  // next 0x100: itself
  NamedRegister named = ConfigRegisterAt({1, 0, 0}, config, 0x50);
  EXPECT_EQ(named.name, "");
}

}  // namespace
}  // namespace sim
