/*
 * Parses hex text into bytes and plants copies of such bytes in a simulated platform, as its HOB
 * list or its SaPolicy interface. Both installers go through CopyToPlatformMemory and return the
 * address of the copy they registered.
 */
#include "tests/support/literal_inputs.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host/board/board_firmware.h"

namespace sim::test {

namespace {

// Written out here rather than taken from any header: the GUIDs are part of what is tested.
constexpr EFI_GUID kHobListGuid = {
    0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kSaPolicyGuid = {
    0xC6AA1F27, 0x5597, 0x4802, {0x9F, 0x63, 0xD6, 0x28, 0x36, 0x59, 0x86, 0x35}};

}  // namespace

std::vector<uint8_t> HexBytes(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::string error;
  // A failed EXPECT does not end the test, so a caller goes on with whatever the parser left in
  // bytes.
  EXPECT_TRUE(ParseHexBytes(text, &bytes, &error)) << error;
  return bytes;
}

uint8_t* CopyToPlatformMemory(Platform& platform, const std::vector<uint8_t>& bytes) {
  auto* memory = static_cast<uint8_t*>(
      platform.dxe().AllocatePool(EfiBootServicesData, bytes.size(), Owner::kPlatform));
  std::memcpy(memory, bytes.data(), bytes.size());
  return memory;
}

uint8_t* InstallHobList(Platform& platform, const std::vector<uint8_t>& hob_list) {
  uint8_t* list = CopyToPlatformMemory(platform, hob_list);
  platform.dxe().InstallConfigurationTable(kHobListGuid, list);
  return list;
}

uint8_t* InstallSaPolicy(Platform& platform, const std::vector<uint8_t>& table) {
  // Checked before the install, since afterwards the lookup could find this copy itself.
  EXPECT_EQ(platform.dxe().FindProtocol(kSaPolicyGuid), nullptr) << "the board has an SaPolicy";
  uint8_t* copy = CopyToPlatformMemory(platform, table);
  platform.dxe().InstallProtocol(kSaPolicyGuid, copy);
  return copy;
}

}  // namespace sim::test
