// The simulated root-bridge I/O protocol's configuration accesses: the EFI PCI address format,
// every width, counts, the FIFO and fill variants, and the accesses it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/board/board_loader.h"
#include "host/boot/pci_protocols.h"
#include "host/boot/platform.h"

namespace {

using sim::Platform;

// Drives Pci.Read and Pci.Write of the simulated root-bridge I/O protocol against the function at
// 0/2/0. Each test gets a fresh platform whose registers 0x40 to 0x5F hold their own offsets, so a
// byte that comes back names the register it was read from. Writes are checked with Config, which
// asks the machine directly, so an addressing mistake shared by the protocol's Read and Write
// cannot cancel itself out. Refused accesses are checked through the machine's access log as well
// as the returned status.
class RootBridgeIoTest : public testing::Test {
 protected:
  RootBridgeIoTest() : platform_(sim::DefaultBoard()) {
    sim::PciFunction* igd = platform_.machine().FindFunction({0, 2, 0});
    for (uint32_t offset = 0x40; offset < 0x60; ++offset) {
      igd->config().Set8(offset, static_cast<uint8_t>(offset));
    }
    // The write test stores only to the dwords at 0x40 and 0x44, so these two get every bit
    // writable.
    igd->config().SetWritable(0x40, 4, 0xFFFFFFFF);
    igd->config().SetWritable(0x44, 4, 0xFFFFFFFF);
    // A register number cut to eight bits would land on 0x50, which holds 0x50, so 0x5C proves
    // that the full number was used.
    igd->config().Set8(0x150, 0x5C);
    io_ = sim::PciProtocolsOf(platform_).root_bridge_io->interface();
  }

  uint32_t Config(uint32_t offset, int width) {
    return platform_.machine().ConfigRead({0, 2, 0}, offset, width);
  }

  Platform platform_;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* io_ = nullptr;
};

TEST_F(RootBridgeIoTest, ReadsEveryWidthAndCount) {
  struct Case {
    uint32_t width;
    uint32_t reg;
    UINTN count;
    std::vector<uint8_t> expected;
  };
  // Plain widths advance both register and buffer by the element size: three 16-bit reads from
  // 0x50 take 0x50, 0x52 and 0x54, six bytes in all.
  const Case cases[] = {
      {EfiPciWidthUint8, 0x41, 1, {0x41}},
      {EfiPciWidthUint16, 0x42, 1, {0x42, 0x43}},
      {EfiPciWidthUint32, 0x44, 1, {0x44, 0x45, 0x46, 0x47}},
      {EfiPciWidthUint64, 0x48, 1, {0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F}},
      {EfiPciWidthUint16, 0x50, 3, {0x50, 0x51, 0x52, 0x53, 0x54, 0x55}},
      // FIFO: the same register each time.
      {sim::kPciWidthFifoUint8, 0x43, 3, {0x43, 0x43, 0x43}},
      // Fill: every register into the same element, which keeps the last.
      {sim::kPciWidthFillUint8, 0x40, 3, {0x42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " reg " << c.reg);
    // 0xEE occurs in no expected value, so a byte the read leaves unwritten shows up.
    std::vector<uint8_t> buffer(c.expected.size(), 0xEE);
    EXPECT_EQ(io_->Pci.Read(io_, static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH>(c.width),
                            EfiPciAddress(0, 2, 0, c.reg), c.count, buffer.data()),
              EFI_SUCCESS);
    EXPECT_EQ(buffer, c.expected);
  }
}

TEST_F(RootBridgeIoTest, ExtendedRegisterAndAbsentFunction) {
  uint8_t value = 0;
  // An extended register goes in the upper 32 bits, with the low register byte left 0. The
  // constant must be 64 bits wide before the shift.
  UINT64 extended = EfiPciAddress(0, 2, 0, 0) | (UINT64{0x150} << 32);
  EXPECT_EQ(io_->Pci.Read(io_, EfiPciWidthUint8, extended, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x5C);
  // Starts at 0, so the all-ones value must come from the read, which still reports success.
  UINT32 absent = 0;
  EXPECT_EQ(io_->Pci.Read(io_, EfiPciWidthUint32, EfiPciAddress(0, 9, 3, 0), 1, &absent),
            EFI_SUCCESS);
  EXPECT_EQ(absent, 0xFFFFFFFFu);
}

TEST_F(RootBridgeIoTest, WritesWidthsFifoAndFill) {
  uint8_t bytes[4] = {0xA0, 0xA1, 0xA2, 0xA3};
  ASSERT_EQ(io_->Pci.Write(io_, EfiPciWidthUint8, EfiPciAddress(0, 2, 0, 0x40), 4, bytes),
            EFI_SUCCESS);
  EXPECT_EQ(Config(0x40, 4), 0xA3A2A1A0u);
  // Fill reuses the first buffer element for each successive register, so 0xA0 lands in 0x44 to
  // 0x47.
  ASSERT_EQ(io_->Pci.Write(
                io_, static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH>(sim::kPciWidthFillUint8),
                EfiPciAddress(0, 2, 0, 0x44), 4, bytes),
            EFI_SUCCESS);
  EXPECT_EQ(Config(0x44, 4), 0xA0A0A0A0u);
  // FIFO sends all four bytes to 0x40 in turn and the last, 0xA3, stays. Registers 0x41 to 0x43
  // keep what the first write left, so this step depends on that one.
  ASSERT_EQ(io_->Pci.Write(
                io_, static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH>(sim::kPciWidthFifoUint8),
                EfiPciAddress(0, 2, 0, 0x40), 4, bytes),
            EFI_SUCCESS);
  EXPECT_EQ(Config(0x40, 4), 0xA3A2A1A3u);
  UINT32 dword = 0x01020304;
  ASSERT_EQ(io_->Pci.Write(io_, EfiPciWidthUint32, EfiPciAddress(0, 2, 0, 0x44), 1, &dword),
            EFI_SUCCESS);
  EXPECT_EQ(Config(0x44, 4), 0x01020304u);
}

TEST_F(RootBridgeIoTest, RefusedAccessesTouchNothing) {
  struct Case {
    const char* name;
    uint32_t width;
    UINT64 address;
    UINTN count;
    bool null_buffer;
  };
  // With count 2 at 0xFFC the first dword still fits and only the second, at 0x1000, is outside,
  // so the whole range has to be checked before the first access.
  const Case cases[] = {
      {"unknown width", 12, EfiPciAddress(0, 2, 0, 0x40), 1, false},
      {"no buffer", EfiPciWidthUint8, EfiPciAddress(0, 2, 0, 0x40), 1, true},
      {"misaligned", EfiPciWidthUint32, EfiPciAddress(0, 2, 0, 0x42), 1, false},
      {"past the configuration space", EfiPciWidthUint32,
       EfiPciAddress(0, 2, 0, 0) | (UINT64{0xFFC} << 32), 2, false},
      {"bus outside the window", EfiPciWidthUint8, EfiPciAddress(200, 0, 0, 0), 1, false},
      {"device above 31", EfiPciWidthUint8, EfiPciAddress(0, 40, 0, 0), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t buffer[16];
    std::memset(buffer, 0x77, sizeof(buffer));
    // Drops the accesses of setup and earlier cases, so that an empty log below speaks for this
    // case alone.
    platform_.machine().ClearLog();
    auto width = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH>(c.width);
    EXPECT_EQ(io_->Pci.Write(io_, width, c.address, c.count, c.null_buffer ? nullptr : buffer),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(io_->Pci.Read(io_, width, c.address, c.count, c.null_buffer ? nullptr : buffer),
              EFI_INVALID_PARAMETER);
    EXPECT_TRUE(platform_.machine().log().empty());
    EXPECT_EQ(buffer[0], 0x77);
  }
}

}  // namespace
