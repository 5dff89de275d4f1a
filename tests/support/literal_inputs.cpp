/*
 * Turns bytes written out by a test into copies in simulated platform memory and registers them as
 * a configuration table or a protocol interface. Both installers return the address of the
 * installed copy, not of the caller's vector.
 */
#include "tests/support/literal_inputs.h"

#include <gtest/gtest.h>

#include "host/board/board_firmware.h"
#include "host/inputs/input_layouts.h"
#include "host/inputs/pool_copy.h"

namespace sim::test {

std::vector<uint8_t> HexBytes(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::string error;
  // Malformed text marks the test failed without stopping it; the caller still gets whatever the
  // parser left in bytes.
  EXPECT_TRUE(ParseHexBytes(text, &bytes, &error)) << error;
  return bytes;
}

uint8_t* CopyToPlatformMemory(Platform& platform, const std::vector<uint8_t>& bytes) {
  return static_cast<uint8_t*>(CopyToPlatformPool(platform.dxe(), bytes));
}

uint8_t* InstallHobList(Platform& platform, const std::vector<uint8_t>& hob_list) {
  uint8_t* list = CopyToPlatformMemory(platform, hob_list);
  platform.dxe().InstallConfigurationTable(layout::kHobListGuid, list);
  return list;
}

uint8_t* InstallSaPolicy(Platform& platform, const std::vector<uint8_t>& table) {
  // Non-fatal too: after a failure here the copy is still installed.
  EXPECT_EQ(platform.dxe().FindProtocol(layout::ConfigBlockTable::kProtocolGuid), nullptr)
      << "the board has an SaPolicy";
  uint8_t* copy = CopyToPlatformMemory(platform, table);
  platform.dxe().InstallProtocol(layout::ConfigBlockTable::kProtocolGuid, copy);
  return copy;
}

}  // namespace sim::test
