// Configuration space comes from the devices below the PEG root ports: the walk, the capability
// chains (standard and extended) and the link programming must end and stay within the window
// whatever a function's bytes hold. The input is the whole configuration space of the function
// 1/0/0 below root port 0/1/0; a second copy of it also answers at 1/0/1. The machine stops a
// walk that goes over the access budget (a capability chain that loops), naming its accesses.
// Seeds: the configuration space of every function below a root port of the sample boards.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "driver/pcie/peg_aspm.h"
#include "driver/pcie/peg_device_table.h"
#include "driver/pcie/peg_links.h"
#include "driver/pcie/s3_register_save.h"
#include "driver/platform/sa_regs.h"
#include "driver/platform/uefi_globals.h"
#include "driver/sequencing/driver_reset.h"
#include "fuzz/support/boot_invariants.h"
#include "fuzz/support/input_start.h"
#include "fuzz/support/sample_boards.h"
#include "fuzz/support/seeds.h"
#include "host/boot/platform.h"
#include "host/firmware/dxe.h"
#include "host/machine/machine.h"
#include "host/machine/pcie_topology.h"
#include "host/machine/register_models.h"

namespace {

// A function's configuration space without its trailing zeros (a shorter input reads as zeros).
fuzz::Seed TrimmedSpace(const sim::ConfigSpace& space) {
  fuzz::Seed bytes(space.bytes().begin(), space.bytes().end());
  while (!bytes.empty() && bytes.back() == 0) {
    bytes.pop_back();
  }
  return bytes;
}

std::vector<fuzz::Seed> ConfigSpaceSeeds() {
  std::vector<fuzz::Seed> seeds;
  for (const sim::Board& board : fuzz::SampleBoards()) {
    sim::Platform platform(board);
    for (const auto& [location, function] : platform.machine().functions()) {
      if (location.bus != 0) {
        seeds.push_back(TrimmedSpace(function->config()));
      }
    }
  }
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WriteSeedsIfAsked(ConfigSpaceSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartInput();
  sim::Machine machine;
  machine.set_access_budget(fuzz::BootAccessBudget());
  sim::SetCurrentMachine(&machine);
  sim::PciFunction& host_bridge = machine.AddFunction({0, 0, 0});
  host_bridge.config().Set32(0x48, 0xFED10001);
  host_bridge.config().Set32(0x60, 0xF8000005);
  host_bridge.config().Set32(kHostBridgeTolud, 0x80000000);  // DRAM for the boot services
  sim::ApplyHostBridgeModel(host_bridge);
  sim::PcieFunctionModel root;
  root.location = {0, 1, 0};
  root.kind = sim::PcieKind::kRootPort;
  root.vendor_id = 0x5AD0;
  root.secondary_bus = 1;
  root.subordinate_bus = 1;
  root.ltr = true;
  sim::BuildPcieFunction(machine, root, false);
  std::vector<uint8_t> bytes(data,
                             data + (size > sim::kConfigSpaceSize ? sim::kConfigSpaceSize : size));
  for (uint8_t function : {0, 1}) {
    sim::PciFunction& imported = machine.AddFunction({1, 0, function});
    imported.config().SetBytes(0, bytes);
    sim::ApplyImportedFunctionModel(imported);
  }

  ResetDriverState();
  // The link waits stall between their reads: the boot services of a DXE environment of this
  // input's own (its Stall only counts the time asked for).
  sim::DxeEnvironment dxe;
  gBS = dxe.boot_services();
  for (uint32_t port = 0; port < kPegFunctionCount; ++port) {
    gPeg.Policy.MaxPayloadLimit[port] = kPegNoPayloadLimit;
    gPeg.Policy.AspmMode[port] = kPegAspmModeAuto;
    gPeg.Policy.PegPowerMgmt[port].LtrEnable = kPegFeatureEnabled;
    gPeg.Policy.PegPowerMgmt[port].ObffEnable = kPegFeatureEnabled;
  }
  if (BuildPegDeviceTable() == EFI_SUCCESS) {
    SetupPegLinks();
    ConfigurePegPowerManagement();
    SavePegDeviceControl();
  }
  if (dxe.stalled_microseconds() > fuzz::kMaxStallPerBoot) {
    std::fprintf(stderr, "invariant: the link walk stalled %llu microseconds\n",
                 static_cast<unsigned long long>(dxe.stalled_microseconds()));
    __builtin_trap();
  }
  gBS = nullptr;
  sim::SetCurrentMachine(nullptr);
  return 0;
}
