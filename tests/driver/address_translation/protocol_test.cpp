// The AddressTranslationProtocol services on a simulated machine: registers read afresh and in
// order, the early returns with the output untouched, Reserved = 0, and the installation.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "driver/address_translation/address_translation_protocol.h"
#include "driver/platform/base_lib.h"
#include "driver/platform/pci_config.h"
#include "host/board/board_loader.h"
#include "host/board/memory_board.h"
#include "host/boot/platform.h"
#include "host/machine/machine.h"
#include "tests/support/translation_settings.h"

namespace {

constexpr uint32_t kMchBar = 0xFED10000;
constexpr uint32_t kWindow = 0xF8000000;

class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::PciFunction& host_bridge = machine_.AddFunction({0, 0, 0});
    host_bridge.config().Set32(kHostBridgeMchBar, kMchBar | 1);
    host_bridge.config().Set32(kHostBridgePciExBar, kWindow | 1);
    sim::MemoryConfig config;
    config.raw = true;
    config.registers = at_test::SettingA();
    sim::ApplyMemoryConfig(config, machine_);
    sim::SetCurrentMachine(&machine_);
  }
  void TearDown() override { sim::SetCurrentMachine(nullptr); }

  sim::ConfigSpace& host_bridge() { return machine_.FindFunction({0, 0, 0})->config(); }

  sim::Machine machine_;
};

DramAddress Filled(uint8_t byte) {
  DramAddress a;
  std::memset(&a, byte, sizeof(a));
  return a;
}

TEST_F(ProtocolTest, SystemToDramFillsTheRecordWithReservedZero) {
  DramAddress a = Filled(0xAA);
  ASSERT_EQ(SystemToDramAddress(0x12345678, &a), EFI_SUCCESS);
  EXPECT_EQ(a.Reserved, 0);
  EXPECT_EQ(a.Channel, 1);
  EXPECT_EQ(a.Dimm, 0);
  EXPECT_EQ(a.Rank, 0);
  EXPECT_EQ(a.BankGroup, 0);
  EXPECT_EQ(a.Bank, 0);
  EXPECT_EQ(a.Row, 1165u);
  EXPECT_EQ(a.Column, 695);
  uint8_t bytes[sizeof(a)];
  std::memcpy(bytes, &a, sizeof(a));
  EXPECT_EQ(bytes[1], 1) << "the channel is stored as one byte at offset 1";
}

TEST_F(ProtocolTest, HoleAddressOverwritesTheRecordAndFails) {
  DramAddress a = Filled(0xAA);
  EXPECT_EQ(SystemToDramAddress(0x90000000, &a), EFI_UNSUPPORTED);
  EXPECT_EQ(a.Reserved, 0);
}

TEST_F(ProtocolTest, DramToSystemIgnoresReserved) {
  DramAddress a = {};
  a.Channel = 1;
  a.Row = 1165;
  a.Column = 695;
  UINT64 first = 0, second = 0;
  ASSERT_EQ(DramToSystemAddress(&a, &first), EFI_SUCCESS);
  a.Reserved = 0xFF;
  ASSERT_EQ(DramToSystemAddress(&a, &second), EFI_SUCCESS);
  EXPECT_EQ(first, 0x12345678u & ~7u);
  EXPECT_EQ(second, first);
  a.Rank = 1;  // single-rank DIMM
  EXPECT_EQ(DramToSystemAddress(&a, &second), EFI_UNSUPPORTED);
}

TEST_F(ProtocolTest, DisabledBaseRegistersReturnUnsupportedWithOutputUntouched) {
  struct Case {
    const char* what;
    uint32_t mchbar;
    uint32_t pciexbar;
  };
  const Case cases[] = {{"MCHBAR disabled", kMchBar, kWindow | 1},
                        {"configuration window disabled", kMchBar | 1, kWindow}};
  for (const Case& t : cases) {
    host_bridge().Set32(kHostBridgeMchBar, t.mchbar);
    host_bridge().Set32(kHostBridgePciExBar, t.pciexbar);
    machine_.ClearLog();
    DramAddress record = Filled(0x5A);
    EXPECT_EQ(SystemToDramAddress(0x40, &record), EFI_UNSUPPORTED) << t.what;
    const DramAddress untouched = Filled(0x5A);
    EXPECT_EQ(std::memcmp(&record, &untouched, sizeof(record)), 0) << t.what;
    DramAddress input = {};
    UINT64 out = 0x1234;
    EXPECT_EQ(DramToSystemAddress(&input, &out), EFI_UNSUPPORTED) << t.what;
    EXPECT_EQ(out, 0x1234u) << t.what;
    EXPECT_EQ(machine_.CountAccesses(sim::AccessKind::kMmioRead), 0u)
        << t.what << ": nothing past the base registers is read";
  }
}

TEST_F(ProtocolTest, NullPointersAreInvalidParameters) {
  DramAddress a = {};
  UINT64 out = 0;
  EXPECT_EQ(SystemToDramAddress(0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DramToSystemAddress(nullptr, &out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DramToSystemAddress(&a, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolTest, ReadsTheRegistersInOrderWithEachPortPairKeptTogether) {
  machine_.IoWrite(kPciConfigAddressPort, 4, 0x8000F8AC);  // another user's address
  machine_.ClearLog();
  DramAddress a;
  ASSERT_EQ(SystemToDramAddress(0x40, &a), EFI_SUCCESS);

  std::vector<uint64_t> mmio;
  std::vector<uint32_t> cf8_writes;
  for (const sim::Access& access : machine_.log()) {
    if (access.kind == sim::AccessKind::kMmioRead) {
      EXPECT_EQ(access.width, 4);
      mmio.push_back(access.address);
    }
    if (access.kind == sim::AccessKind::kIoWrite && access.address == kPciConfigAddressPort) {
      cf8_writes.push_back(static_cast<uint32_t>(access.value));
    }
    if (access.kind == sim::AccessKind::kIoRead && access.address == kPciConfigDataPort) {
      EXPECT_FALSE(access.interrupts_enabled) << "the port pair runs with interrupts off";
    }
  }
  const std::vector<uint64_t> expected_mmio = {
      kWindow + 0xBC,   kWindow + 0x94,   kWindow + 0x90,   kWindow + 0x9C,   kWindow + 0x98,
      kWindow + 0xA4,   kWindow + 0xA0,   kMchBar + 0x5024, kMchBar + 0x5000, kMchBar + 0x5004,
      kMchBar + 0x5008, kMchBar + 0x500C, kMchBar + 0x5010};
  EXPECT_EQ(mmio, expected_mmio);
  const std::vector<uint32_t> expected_cf8 = {0x80000048, 0x8000F8AC, 0x80000060, 0x8000F8AC};
  EXPECT_EQ(cf8_writes, expected_cf8) << "0xCF8 gets its old value back after each pair";
  EXPECT_TRUE(machine_.interrupts_enabled());
}

TEST_F(ProtocolTest, EveryCallSeesTheCurrentRegisters) {
  DramAddress a;
  ASSERT_EQ(SystemToDramAddress(0x400000000, &a), EFI_SUCCESS);
  EXPECT_EQ(a.Row, 8192u);
  // Remap window off: the same address now lies above the populated memory.
  host_bridge().Set32(kHostBridgeRemapLimit, 0);
  host_bridge().Set32(kHostBridgeRemapLimitHigh, 0);
  EXPECT_EQ(SystemToDramAddress(0x400000000, &a), EFI_UNSUPPORTED);
}

TEST(AddressTranslationInstall, EntryPointInstallsTheConstantInterfaceOnANewHandle) {
  sim::Board board = sim::DefaultBoard();
  board.protocols.pci_enumeration = sim::PciEnumerationTiming::kNever;
  auto platform = std::make_unique<sim::Platform>(board);
  platform->RunEntryPoint();
  const sim::ProtocolRecord* record = nullptr;
  for (const sim::ProtocolRecord& r : platform->dxe().protocols()) {
    if (CompareGuid(&r.guid, &kAddressTranslationProtocolGuid)) {
      record = &r;
    }
  }
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->interface, &kAddressTranslationProtocol);
  EXPECT_NE(record->handle, platform->dxe().image_handle());
  const auto* protocol = static_cast<const AddressTranslationProtocol*>(record->interface);
  EXPECT_EQ(protocol->DramToSystemAddress, &DramToSystemAddress);
  EXPECT_EQ(protocol->SystemToDramAddress, &SystemToDramAddress);
}

}  // namespace
