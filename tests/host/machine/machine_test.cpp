// The machine model: the two ways into configuration space, write masks, register blocks and the
// access log behave as the hardware does.
#include <gtest/gtest.h>

#include "driver/platform/hw_access.h"
#include "driver/platform/pci_config.h"
#include "host/machine/machine.h"
#include "host/machine/register_models.h"
#include "host/machine/snapshot.h"

namespace {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::SetCurrentMachine(&machine_);
    sim::PciFunction& host_bridge = machine_.AddFunction({0, 0, 0});
    host_bridge.config().Set32(0x00, 0x0A105AD0);
    host_bridge.config().Set32(0x48, 0xFED10001);
    host_bridge.config().Set32(0x60, 0xF8000005);  // a 64 MB configuration window
    sim::ApplyHostBridgeModel(host_bridge);
    sim::PciFunction& igd = machine_.AddFunction({0, 2, 0});
    igd.config().Set32(0x00, 0x0A925AD0);
  }
  void TearDown() override { sim::SetCurrentMachine(nullptr); }
  sim::Machine machine_;
};

TEST_F(MachineTest, WindowAndPortsReachTheSameConfigurationSpace) {
  PciWrite8(0, 0, 0, 0x81, 0x33);
  IoWrite32(kPciConfigAddressPort, PciCf8Address(0, 0, 0, 0x80));
  // Byte lane 1 of the dword at 0x80 is register 0x81.
  EXPECT_EQ(IoRead8(kPciConfigDataPort + 1), 0x33);
  IoWrite8(kPciConfigDataPort + 2, 0x11);
  EXPECT_EQ(PciRead8(0, 0, 0, 0x82), 0x11);
  EXPECT_EQ(IoRead32(kPciConfigDataPort), 0x00113300u);
  EXPECT_EQ(IoRead32(kPciConfigAddressPort), PciCf8Address(0, 0, 0, 0x80));
}

TEST_F(MachineTest, PortAccessWithoutEnableBitReadsAllOnes) {
  IoWrite32(kPciConfigAddressPort, 0x00000000);
  EXPECT_EQ(IoRead32(kPciConfigDataPort), 0xFFFFFFFFu);
}

TEST_F(MachineTest, AbsentFunctionsReadAllOnesAndIgnoreWrites) {
  EXPECT_EQ(PciRead32(0, 1, 0, 0x00), 0xFFFFFFFFu);
  EXPECT_EQ(PciRead16(3, 0, 0, 0x02), 0xFFFF);
  PciWrite32(0, 1, 0, 0x10, 0x12345678);
  EXPECT_EQ(machine_.FindFunction({0, 1, 0}), nullptr);
}

TEST_F(MachineTest, ReadOnlyBitsKeepTheirValue) {
  PciWrite32(0, 2, 0, 0x00, 0xFFFFFFFF);  // vendor and device IDs are read-only
  EXPECT_EQ(PciRead32(0, 2, 0, 0x00), 0x0A925AD0u);
}

TEST_F(MachineTest, LockBitStaysSetOnceWritten) {
  PciWrite8(0, 0, 0, kHostBridgeLock, kHostBridgeLockBit);
  PciWrite8(0, 0, 0, kHostBridgeLock, 0x00);
  EXPECT_EQ(PciRead8(0, 0, 0, kHostBridgeLock), kHostBridgeLockBit);
}

TEST_F(MachineTest, WriteOneToClearBits) {
  sim::ConfigSpace& config = machine_.FindFunction({0, 2, 0})->config();
  config.Set16(0x06, 0xF900);
  config.SetWriteOneToClear(0x06, 2, 0xF900);
  PciWrite16(0, 2, 0, 0x06, 0x8100);
  EXPECT_EQ(PciRead16(0, 2, 0, 0x06), 0x7800);
}

TEST_F(MachineTest, MchBarDecodesOnlyWhileEnabled) {
  machine_.mchbar().Write(0xC0F, 1, 0x5A);
  EXPECT_EQ(MmioRead8(0xFED10C0F), 0x5A);
  PciWrite32(0, 0, 0, 0x48, 0xFED10000);  // clear the enable bit
  EXPECT_EQ(MmioRead8(0xFED10C0F), 0xFF);
  EXPECT_EQ(machine_.unclaimed_accesses(), 1u);
}

TEST_F(MachineTest, IoApicIndexSelectsTheDataRegister) {
  machine_.ioapic_registers()[0] = 0x02000000;
  MmioWrite8(kIoApicIndexRegister, 0);
  EXPECT_EQ(MmioRead32(kIoApicDataRegister), 0x02000000u);
  MmioWrite8(kIoApicIndexRegister, 1);
  EXPECT_EQ(MmioRead32(kIoApicDataRegister), 0u);
}

TEST_F(MachineTest, LogRecordsTheInterruptFlagOfEachAccess) {
  machine_.ClearLog();
  BOOLEAN was = SaveAndDisableInterrupts();
  IoRead8(0x80);
  SetInterruptState(was);
  IoRead8(0x80);
  ASSERT_EQ(machine_.log().size(), 4u);
  EXPECT_TRUE(was);
  EXPECT_FALSE(machine_.log()[1].interrupts_enabled);
  EXPECT_TRUE(machine_.log()[3].interrupts_enabled);
}

TEST_F(MachineTest, ResetToPowerOnRestoresRegisters) {
  machine_.CapturePowerOnState();
  PciWrite8(0, 0, 0, 0x80, 0x30);
  machine_.mchbar().Write(0x10, 4, 1);
  machine_.ResetToPowerOn();
  // PCIEXBAR is read-write too: the window is off until the platform programs it again, so the
  // registers are read through the machine's configuration mechanism.
  EXPECT_EQ(machine_.ConfigRead({0, 0, 0}, 0x80, 1), 0u);
  EXPECT_EQ(machine_.mchbar().Read(0x10, 4), 0u);
}

}  // namespace

// A power cycle loses what software programmed: read-write, lock and status bits come back at 0,
// read-only bits keep their values, written ports and the address latches are forgotten, and the
// MSRs and register blocks return to the board's values.
TEST_F(MachineTest, ResetToPowerOnClearsWhatSoftwareProgrammed) {
  sim::ConfigSpace& config = machine_.FindFunction({0, 0, 0})->config();
  config.Set16(0x50, 0x02C0);  // graphics control as the board gives it, read-write
  config.SetWriteOneToClear(0x06, 2, 0x8000);
  machine_.msrs()[0xE2] = 0x8003;
  machine_.CapturePowerOnState();
  config.Set16(0x06, 0x8000);
  IoWrite32(kPciConfigAddressPort, PciCf8Address(0, 0, 0, 0x88));
  IoWrite8(kPciConfigDataPort, 0x10);  // the lock
  IoWrite8(0xB2, 0x5A);
  machine_.msrs()[0xE2] = 0x8007;
  machine_.ResetToPowerOn();
  EXPECT_EQ(PciRead16(0, 0, 0, 0x00), 0xFFFFu) << "PCIEXBAR is read-write: no window decodes";
  sim::PciLocation host{0, 0, 0};
  EXPECT_EQ(machine_.ConfigRead(host, 0x60, 4), 0u);
  EXPECT_EQ(machine_.ConfigRead(host, 0x50, 2), 0u);
  EXPECT_EQ(machine_.ConfigRead(host, 0x88, 1), 0u);
  EXPECT_EQ(machine_.ConfigRead(host, 0x06, 2), 0u);
  EXPECT_EQ(machine_.ConfigRead(host, 0x48, 4), 0u) << "MCHBAR base is read-write";
  EXPECT_EQ(machine_.ConfigRead(host, 0x00, 2), 0x5AD0u) << "vendor ID is read-only";
  EXPECT_EQ(IoRead32(kPciConfigAddressPort), 0u);
  EXPECT_EQ(IoRead8(0xB2), 0xFF) << "a port never written since power-on";
  EXPECT_EQ(machine_.msrs()[0xE2], 0x8003u);
}

TEST_F(MachineTest, SnapshotHoldsEveryRegisterSpace) {
  PciWrite8(0, 0, 0, 0x80, 0x30);
  machine_.mchbar().Write(0x5D30, 4, 0x10001000);
  machine_.private_registers().Write(0x30000, 4, 0x76543210);
  IoWrite8(0xB2, 0x5A);
  machine_.msrs()[0xE2] = 0x8003;
  sim::MachineSnapshot snapshot = sim::TakeSnapshot(machine_);
  using sim::RegisterSpace;
  EXPECT_EQ(snapshot.Read({RegisterSpace::kConfig, {0, 0, 0}, 0x80, 1}), 0x30u);
  EXPECT_EQ(snapshot.Read({RegisterSpace::kConfig, {0, 5, 0}, 0x00, 2}), 0xFFFFu) << "absent";
  EXPECT_EQ(snapshot.Read({RegisterSpace::kMchBar, {}, 0x5D30, 4}), 0x10001000u);
  EXPECT_EQ(snapshot.Read({RegisterSpace::kPrivate, {}, 0x30000, 4}), 0x76543210u);
  EXPECT_EQ(snapshot.Read({RegisterSpace::kIoPort, {}, 0xB2, 1}), 0x5Au);
  EXPECT_EQ(snapshot.Read({RegisterSpace::kMsr, {}, 0xE2, 8}), 0x8003u);
  PciWrite8(0, 0, 0, 0x80, 0x00);
  EXPECT_EQ(snapshot.Read({RegisterSpace::kConfig, {0, 0, 0}, 0x80, 1}), 0x30u) << "a copy";
}
