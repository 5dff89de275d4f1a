// The start-up sequence and the boot lifecycle on the simulated platform.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/address_translation/address_translation_protocol.h"
#include "driver/core/driver_state.h"
#include "driver/core/sa_nvs_area.h"
#include "driver/platform/boot_script.h"
#include "driver/platform/protocols/legacy_region2.h"
#include "driver/platform/uefi_globals.h"
#include "driver/sequencing/pci_enum_complete.h"
#include "host/board/board_loader.h"
#include "host/boot/platform.h"

namespace {

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) {
  return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0;
}

// Index of the first driver installation of guid in installation order, or -1.
int InstallIndex(sim::Platform& platform, const EFI_GUID& guid) {
  int index = 0;
  for (const sim::ProtocolRecord& record : platform.dxe().protocols()) {
    if (record.owner != sim::Owner::kDriver) {
      continue;
    }
    if (SameGuid(record.guid, guid)) {
      return index;
    }
    ++index;
  }
  return -1;
}

TEST(Lifecycle, EntryPointInstallsLegacyRegionFirstAndSucceeds) {
  sim::Platform platform(sim::DefaultBoard());
  EXPECT_EQ(platform.RunEntryPoint(), EFI_SUCCESS);
  EXPECT_EQ(InstallIndex(platform, kEfiLegacyRegion2ProtocolGuid), 0);
  EXPECT_GT(InstallIndex(platform, kSaNvsAreaProtocolGuid), 0);
  // The address translation protocol is the entry point's last installation.
  int driver_installs = 0;
  for (const sim::ProtocolRecord& record : platform.dxe().protocols()) {
    driver_installs += record.owner == sim::Owner::kDriver ? 1 : 0;
  }
  EXPECT_EQ(InstallIndex(platform, kAddressTranslationProtocolGuid), driver_installs - 1);
  EXPECT_EQ(gST, platform.dxe().system_table());
  EXPECT_EQ(gImageHandle, platform.dxe().image_handle());
}

TEST(Lifecycle, EntryPointSucceedsWithNothingToWorkWith) {
  sim::Board board = sim::DefaultBoard();
  board.policy.present = false;
  board.sa_data_hob.present = false;
  board.ioapic_hpet_hob.present = false;
  board.protocols.acpi_table = false;
  board.protocols.root_bridge_io = false;
  board.protocols.cpu_arch = false;
  board.protocols.boot_script = false;
  board.firmware_volumes.clear();
  sim::Platform platform(board);
  EXPECT_EQ(platform.Boot(), EFI_SUCCESS);
  EXPECT_TRUE(platform.dxe().Leaks().empty());
}

TEST(Lifecycle, PciEnumerationCallbackRunsOnceAtCallbackLevel) {
  for (sim::PciEnumerationTiming timing : {sim::PciEnumerationTiming::kBeforeEntryPoint,
                                           sim::PciEnumerationTiming::kAfterEntryPoint}) {
    sim::Board board = sim::DefaultBoard();
    board.protocols.pci_enumeration = timing;
    sim::Platform platform(board);
    platform.Boot();
    int runs = 0;
    for (const sim::NotifyRecord& record : platform.dxe().notifications()) {
      if (record.function == SaPciEnumComplete) {
        ++runs;
        EXPECT_EQ(record.tpl, TPL_CALLBACK);
      }
    }
    // Enumeration complete first: the immediate signal does the work and closes the event.
    // Otherwise the immediate signal returns early and the notification on installation runs.
    EXPECT_EQ(runs, timing == sim::PciEnumerationTiming::kBeforeEntryPoint ? 1 : 2);
    // The two End-of-DXE callbacks' events stay open; the enumeration event is closed.
    EXPECT_EQ(platform.dxe().open_events(), 2u) << "the callback closes its event";
  }
}

TEST(Lifecycle, TimerCalibrationPollsThePmTimerWithInterruptsDisabled) {
  sim::Board board = sim::DefaultBoard();
  board.protocols.timer_calibration_hob = false;
  sim::Platform platform(board);
  platform.RunEntryPoint();
  size_t timer_reads = 0;
  for (const sim::Access& access : platform.machine().log()) {
    if (access.kind == sim::AccessKind::kIoRead && access.address == kAcpiPmTimerPort) {
      ++timer_reads;
      EXPECT_FALSE(access.interrupts_enabled);
    }
  }
  EXPECT_GE(timer_reads, 2u);
  EXPECT_TRUE(platform.machine().interrupts_enabled());
}

TEST(Lifecycle, TimerCalibrationHobMeansNoTimerAccess) {
  sim::Platform platform(sim::DefaultBoard());
  platform.RunEntryPoint();
  for (const sim::Access& access : platform.machine().log()) {
    EXPECT_FALSE(access.kind == sim::AccessKind::kIoRead && access.address == kAcpiPmTimerPort);
  }
}

TEST(Lifecycle, BootScriptClosesAtEndOfDxe) {
  sim::Platform platform(sim::DefaultBoard());
  platform.RunEntryPoint();
  platform.InstallPciEnumerationComplete();
  size_t recorded = platform.boot_script().records().size();
  EXPECT_GT(recorded, 0u);
  EXPECT_EQ(BootScriptMemWrite(EfiBootScriptWidthUint32, 0xF8000054, 1), EFI_SUCCESS);
  platform.SignalEndOfDxe();
  EXPECT_EQ(BootScriptMemWrite(EfiBootScriptWidthUint32, 0xF8000054, 1), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(platform.boot_script().records().size(), recorded + 1);
  EXPECT_EQ(platform.boot_script().refused(), 1u);
}

TEST(Lifecycle, ResetDriverStateAllowsRepeatedBoots) {
  uintptr_t first_area = 0;
  for (int boot = 0; boot < 3; ++boot) {
    sim::Platform platform(sim::DefaultBoard());
    platform.Boot();
    ASSERT_NE(GetSaCoreState()->SaNvsAreaProtocol.Area, nullptr);
    uintptr_t area = reinterpret_cast<uintptr_t>(GetSaCoreState()->SaNvsAreaProtocol.Area);
    if (boot == 0) {
      first_area = area;
    }
    // Each boot starts from a fresh arena: the same board gives the same addresses.
    EXPECT_EQ(area, first_area);
    // A copy: EXPECT_EQ binds a reference, and a packed field may be misaligned (UBSan).
    const uint32_t pcie_base = GetSaCoreState()->SaNvsAreaProtocol.Area->PciExpressBaseAddress;
    EXPECT_EQ(pcie_base, 0xF8000000u);
  }
}

}  // namespace
