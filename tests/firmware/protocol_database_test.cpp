// The protocol database through the boot services table.
#include <gtest/gtest.h>

#include "host/firmware/dxe.h"

namespace sim {
namespace {

// Installs one GUID on two new handles through the boot services table and checks that the handles
// differ and that LocateProtocol returns the interface installed first.
constexpr EFI_GUID kGuidA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kGuidB = {0x44444444, 0x5555, 0x6666, {1, 2, 3, 4, 5, 6, 7, 9}};

class ProtocolDatabaseTest : public ::testing::Test {
 protected:
  // Must stay declared before bs, whose initializer calls into it; members are initialized in
  // declaration order.
  DxeEnvironment dxe;
  EFI_BOOT_SERVICES* bs = dxe.boot_services();
  int a = 1, b = 2;
};

TEST_F(ProtocolDatabaseTest, InstallOnNewHandleThenLocateFirstInstallation) {
  EFI_HANDLE first = nullptr, second = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&first, &kGuidA, EFI_NATIVE_INTERFACE, &a), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallProtocolInterface(&second, &kGuidA, EFI_NATIVE_INTERFACE, &b), EFI_SUCCESS);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(first, second);
  void* found = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&kGuidA, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &a);
}

}  // namespace
}  // namespace sim
