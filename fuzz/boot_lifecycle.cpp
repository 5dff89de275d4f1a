// The order of the platform's events and the S3 boot script's room come from the rest of the
// firmware: PCI enumeration complete may come before the entry point, after it, after End of
// DXE, after Ready to Boot or never; the boot script may hold any number of records and may be
// closed before the driver starts, after its entry point, at End of DXE (as firmware does) or
// never. The whole boot runs in that order on a sample board, and besides the boot invariants
// (the script within its capacity among them) the host-bridge lock must be set and recorded by
// Ready to Boot, or an error logged (fuzz/support/lock_invariant.h).
// Input: a board choice byte, the PCI enumeration point (u8, modulo 5: before the entry point,
// after it, after End of DXE, after Ready to Boot, never), the boot script's capacity (u8: that
// many records; 0xFF: the default 4096), the point the script is closed (u8, modulo 4: at End of
// DXE, before the entry point, after the entry point, never).
#include <cstddef>
#include <cstdint>

#include "driver/platform/uefi_system_table.h"
#include "fuzz/support/boot_invariants.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/sample_boards.h"
#include "fuzz/support/seeds.h"
#include "host/boot/platform_protocols.h"

namespace {

enum class PciEnumerationPoint : uint8_t {
  kBeforeEntryPoint,
  kAfterEntryPoint,
  kAfterEndOfDxe,
  kAfterReadyToBoot,
  kNever,
  kCount
};
enum class ScriptClose : uint8_t {
  kAtEndOfDxe,
  kBeforeEntryPoint,
  kAfterEntryPoint,
  kNever,
  kCount
};

constexpr uint8_t kDefaultCapacityCode = 0xFF;
constexpr size_t kDefaultCapacity = 4096;

struct Lifecycle {
  PciEnumerationPoint pci_enumeration;
  size_t capacity;
  ScriptClose close;
};

Lifecycle ReadLifecycle(fuzz::FuzzInput& input) {
  Lifecycle lifecycle;
  lifecycle.pci_enumeration = static_cast<PciEnumerationPoint>(
      input.Byte() % static_cast<uint8_t>(PciEnumerationPoint::kCount));
  const uint8_t capacity = input.Byte();
  lifecycle.capacity = capacity == kDefaultCapacityCode ? kDefaultCapacity : capacity;
  lifecycle.close =
      static_cast<ScriptClose>(input.Byte() % static_cast<uint8_t>(ScriptClose::kCount));
  return lifecycle;
}

void PciEnumerationAt(sim::Platform& platform, const Lifecycle& lifecycle,
                      PciEnumerationPoint point) {
  if (lifecycle.pci_enumeration == point) {
    platform.InstallPciEnumerationComplete();
  }
}

void CloseAt(sim::Platform& platform, const Lifecycle& lifecycle, ScriptClose point) {
  if (lifecycle.close == point) {
    platform.boot_script().Close();
  }
}

// Platform::Boot's steps in the lifecycle's order; End of DXE without the platform's own close
// of the script, which CloseAt does where the lifecycle says.
void Run(sim::Platform& platform, const Lifecycle& lifecycle) {
  CloseAt(platform, lifecycle, ScriptClose::kBeforeEntryPoint);
  PciEnumerationAt(platform, lifecycle, PciEnumerationPoint::kBeforeEntryPoint);
  platform.RunEntryPoint();
  CloseAt(platform, lifecycle, ScriptClose::kAfterEntryPoint);
  PciEnumerationAt(platform, lifecycle, PciEnumerationPoint::kAfterEntryPoint);
  platform.dxe().SignalEventGroup(kEfiEndOfDxeEventGroupGuid);
  CloseAt(platform, lifecycle, ScriptClose::kAtEndOfDxe);
  PciEnumerationAt(platform, lifecycle, PciEnumerationPoint::kAfterEndOfDxe);
  platform.SignalReadyToBoot();
  PciEnumerationAt(platform, lifecycle, PciEnumerationPoint::kAfterReadyToBoot);
  platform.protocols().AfterBoot(platform);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WriteSeedsIfAsked([] {
    // Every board in the platform's own order, with the default room and with room for 8.
    std::vector<fuzz::Seed> seeds;
    for (size_t i = 0; i < fuzz::SampleBoards().size(); ++i) {
      for (uint8_t capacity : {kDefaultCapacityCode, uint8_t{8}}) {
        seeds.push_back(fuzz::Seed{static_cast<uint8_t>(i),
                                   static_cast<uint8_t>(PciEnumerationPoint::kAfterEntryPoint),
                                   capacity, static_cast<uint8_t>(ScriptClose::kAtEndOfDxe)});
      }
    }
    return seeds;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzInput input(data, size);
  const sim::Board& board = fuzz::PickBoard(input.Byte());
  const Lifecycle lifecycle = ReadLifecycle(input);
  fuzz::BootPlan plan;
  plan.prepare = [&lifecycle](sim::Platform& platform) {
    platform.boot_script().set_capacity(lifecycle.capacity);
  };
  plan.run = [&lifecycle](sim::Platform& platform) { Run(platform, lifecycle); };
  fuzz::CheckedBoot(board, {data, size}, plan);
  return 0;
}
