// The machine is never kinder than hardware: configuration requests travel only through the
// bridges that route them, the window decodes only the buses PCIEXBAR gives, capability and
// reserved fields are what the PCI Express base specification makes them (imported functions
// included), and a link trains for a time, not for a number of reads.
#include <gtest/gtest.h>

#include "driver/platform/hw_access.h"
#include "driver/platform/pci_config.h"
#include "host/machine/machine.h"
#include "host/machine/pcie_topology.h"
#include "host/machine/register_models.h"

namespace {

using sim::PcieKind;

// A host bridge with a 64-bus window at 0xF8000000 (PCIEXBAR length code 2), a root port at
// 0/1/0, a switch upstream port at bus 1 and an endpoint at bus 2: every bridge's bus numbers
// are 0, as after a power cycle, until the test programs them.
class StrictMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::SetCurrentMachine(&machine_);
    sim::PciFunction& host_bridge = machine_.AddFunction({0, 0, 0});
    host_bridge.config().Set32(0x00, 0x0A105AD0);
    host_bridge.config().Set32(0x60, 0xF8000005);
    sim::ApplyHostBridgeModel(host_bridge);
  }
  void TearDown() override { sim::SetCurrentMachine(nullptr); }

  sim::PcieFunctionModel& Add(PcieKind kind, sim::PciLocation at) {
    models_.push_back({});
    models_.back().kind = kind;
    models_.back().location = at;
    models_.back().vendor_id = 0x6D00;
    return models_.back();
  }
  void Build() {
    for (const sim::PcieFunctionModel& model : models_) {
      sim::BuildPcieFunction(machine_, model, false);
    }
  }
  void Chain() {
    Add(PcieKind::kRootPort, {0, 1, 0});
    Add(PcieKind::kSwitchUpstream, {1, 0, 0});
    Add(PcieKind::kEndpoint, {2, 0, 0});
    Build();
  }

  sim::Machine machine_;
  std::vector<sim::PcieFunctionModel> models_;
};

// An unrouted read gives all ones and an unrouted write is dropped, both counted, whichever
// mechanism carries them; the routing follows the bus numbers as they are at each request.
TEST_F(StrictMachineTest, RequestsReachABusOnlyThroughTheBridgesThatRouteIt) {
  Chain();
  EXPECT_EQ(PciRead16(2, 0, 0, 0x00), 0xFFFF) << "no bridge routes bus 2 yet";
  PciWrite16(2, 0, 0, 0x04, 0x0006);
  EXPECT_EQ(machine_.unrouted_reads(), 1u);
  EXPECT_EQ(machine_.unrouted_writes(), 1u);
  EXPECT_EQ(machine_.last_unrouted_bus(), 2);

  PciWrite32(0, 1, 0, 0x18, 0x00020100);  // root port: secondary 1, subordinate 2
  EXPECT_EQ(PciRead16(1, 0, 0, 0x00), 0x6D00) << "bus 1 is the root port's secondary bus";
  EXPECT_EQ(PciRead16(2, 0, 0, 0x00), 0xFFFF) << "the upstream port does not route bus 2 yet";
  PciWrite32(1, 0, 0, 0x18, 0x00020201);
  EXPECT_EQ(PciRead16(2, 0, 0, 0x00), 0x6D00);
  IoWrite32(kPciConfigAddressPort, PciCf8Address(2, 0, 0, 0x04));
  IoWrite16(kPciConfigDataPort, 0x0006);
  EXPECT_EQ(machine_.FindFunction({2, 0, 0})->config().Read(0x04, 2), 0x0006u);

  PciWrite8(0, 1, 0, 0x1A, 1);  // the root port's subordinate bus shrinks to 1
  IoWrite32(kPciConfigAddressPort, PciCf8Address(2, 0, 0, 0x00));
  EXPECT_EQ(IoRead16(kPciConfigDataPort), 0xFFFF) << "0xCF8/0xCFC goes through the same bridges";
  EXPECT_EQ(machine_.unrouted_reads(), 3u);
}

// A 64-bus window ends at 0xFC000000: an address above it reaches no invented bus 64 (which
// would alias the host bridge if the bus number wrapped), and while PCIEXBAR's enable bit is
// clear no window decodes at all.
TEST_F(StrictMachineTest, TheWindowDecodesExactlyTheBusesPciexbarGives) {
  EXPECT_EQ(MmioRead32(0xF8000000), 0x0A105AD0u);
  EXPECT_EQ(MmioRead32(0xF8000000 + (64u << 20)), 0xFFFFFFFFu);
  EXPECT_EQ(machine_.unclaimed_accesses(), 1u);
  PciWrite32(0, 0, 0, 0x60, 0xF8000004);
  EXPECT_EQ(MmioRead32(0xF8000000), 0xFFFFFFFFu);
  EXPECT_EQ(machine_.unclaimed_accesses(), 2u);
}

// A machine whose unassigned addresses read 0 (QEMU's q35): a read nothing decodes gives 0 at
// every width, still counted as unclaimed; an absent function inside the window still reads all
// ones, as a configuration read that no function completes does on any machine.
TEST_F(StrictMachineTest, UnclaimedReadsGiveTheMachinesValue) {
  machine_.set_unclaimed_read_byte(0x00);
  EXPECT_EQ(MmioRead8(0xF8000000 + (64u << 20)), 0u);
  EXPECT_EQ(MmioRead16(0xF8000000 + (64u << 20)), 0u);
  EXPECT_EQ(MmioRead32(0xE0000000), 0u);
  EXPECT_EQ(machine_.unclaimed_accesses(), 3u);
  EXPECT_EQ(PciRead32(0, 5, 0, 0x00), 0xFFFFFFFFu) << "an absent function inside the window";
  machine_.set_unclaimed_read_byte(0xFF);
  EXPECT_EQ(MmioRead16(0xE0000000), 0xFFFFu);
}

// The endpoint L0s/L1 acceptable-latency fields of Device Capabilities (bits 11:6) exist only in
// endpoints and legacy endpoints; every other function reads them as 0 whatever the board said.
TEST_F(StrictMachineTest, AcceptableLatencyFieldsAreReservedOutsideEndpoints) {
  struct Case {
    PcieKind kind;
    uint32_t expected;
  };
  const Case cases[] = {
      {PcieKind::kEndpoint, 0x0FC0},   {PcieKind::kRootPort, 0},
      {PcieKind::kSwitchUpstream, 0},  {PcieKind::kSwitchDownstream, 0},
      {PcieKind::kPcieToPciBridge, 0},
  };
  uint8_t device = 0;
  for (const Case& c : cases) {
    sim::PcieFunctionModel& model = Add(c.kind, {0, static_cast<uint8_t>(3 + device++), 0});
    model.l0s_acceptable_code = 7;
    model.l1_acceptable_code = 7;
  }
  Build();
  for (size_t i = 0; i < models_.size(); ++i) {
    SCOPED_TRACE(sim::PcieKindName(cases[i].kind));
    const sim::ConfigSpace& config = machine_.FindFunction(models_[i].location)->config();
    uint32_t exp = sim::FindPcieCapabilityIn(config);
    EXPECT_EQ(config.Read(exp + 0x04, 4) & 0x0FC0, cases[i].expected);
  }
}

// An imported function gets the write masks of its type from its capability chain: Power
// Management Capabilities and Device Capabilities are read-only (so a power cycle keeps them),
// the power state is writable, and the status bits clear when 1 is written.
TEST_F(StrictMachineTest, ImportedFunctionsKeepTheirReadOnlyCapabilities) {
  sim::PciFunction& function = machine_.AddFunction({0, 4, 0});
  sim::ConfigSpace& config = function.config();
  config.Set32(0x00, 0x11006D00);
  config.Set16(0x06, 0x0010 | 0x2000);  // capability list, received master abort
  config.Set8(0x34, 0x40);
  config.Set32(0x40, 0xC8235001);  // power management at 0x40: PMC 0xC823, next 0x50
  config.Set16(0x44, 0x0000);
  config.Set32(0x50, 0x00020010);  // PCI Express, endpoint
  config.Set32(0x54, 0x00008FC2);  // Device Capabilities
  config.Set16(0x5A, 0x0004);      // Device Status: fatal error detected
  sim::ApplyImportedFunctionModel(function);
  machine_.CapturePowerOnState();

  config.Write(0x40, 4, 0xFFFFFFFF);
  config.Write(0x44, 2, 0x0003);  // D3hot
  config.Write(0x54, 4, 0);
  config.Write(0x06, 2, 0x2000);
  config.Write(0x5A, 2, 0x0004);
  EXPECT_EQ(config.Read(0x40, 4), 0xC8235001u);
  EXPECT_EQ(config.Read(0x44, 2), 0x0003u);
  EXPECT_EQ(config.Read(0x54, 4), 0x00008FC2u);
  EXPECT_EQ(config.Read(0x06, 2), 0x0010u);
  EXPECT_EQ(config.Read(0x5A, 2), 0u);
  machine_.ResetToPowerOn();
  EXPECT_EQ(config.Read(0x42, 2), 0xC823u) << "a power cycle keeps what hardware reports";
  EXPECT_EQ(config.Read(0x44, 2), 0u) << "and returns the power state to D0";
}

// Retrain Link makes Link Training read 1 for the link's training time on the machine clock,
// which accesses and waits both advance; a link that never trains keeps it set.
TEST_F(StrictMachineTest, ALinkTrainsForItsTimeNotForANumberOfReads) {
  struct Case {
    uint64_t training_us;
    uint64_t wait_us;  // before the first read of Link Status
    bool training;     // what that read shows
  };
  const Case cases[] = {
      {50, 0, true}, {50, 45, true}, {50, 50, false}, {sim::kLinkNeverTrains, 1000000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait_us);
    sim::Machine machine;
    sim::SetCurrentMachine(&machine);
    sim::PcieFunctionModel model;
    model.kind = PcieKind::kRootPort;
    model.location = {0, 1, 0};
    model.link_training_us = c.training_us;
    sim::BuildPcieFunction(machine, model, false);
    uint32_t exp = sim::FindPcieCapabilityIn(machine.FindFunction({0, 1, 0})->config());
    PciWrite8(0, 1, 0, exp + 0x10, 0x20);
    uint64_t retrained_at = machine.now_ns();
    machine.Wait(c.wait_us * 1000);
    EXPECT_EQ((PciRead16(0, 1, 0, exp + 0x12) & 0x0800) != 0, c.training);
    if (c.training_us == sim::kLinkNeverTrains) {
      continue;
    }
    // Reads alone also let the time pass: about one microsecond each.
    int reads = 1;
    while ((PciRead16(0, 1, 0, exp + 0x12) & 0x0800) != 0 && reads < 1000) {
      ++reads;
    }
    EXPECT_GE(machine.now_ns() - retrained_at, c.training_us * 1000);
    EXPECT_LE(reads, 52);
  }
  sim::SetCurrentMachine(&machine_);
}

}  // namespace
