// The enumeration-complete work on machines and firmware that do not behave: a lock bit that does
// not stick, and a RegisterProtocolNotify that fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/platform/boot_script.h"
#include "driver/platform/debug_log.h"
#include "driver/sequencing/pci_enum_complete.h"
#include "host/board/board_loader.h"
#include "host/boot/platform.h"
#include "host/firmware/boot_script_recorder.h"
#include "tests/support/log_lines.h"

namespace {

constexpr sim::PciLocation kHostBridge{0, 0, 0};

// The boot script must restore what the register holds after the lock, which on this machine is
// not what was written: bit 4 of 0x88 does not stick, bit 0 is an ordinary read-write bit.
TEST(RegisterLock, RecordsTheValueThatReadsBack) {
  sim::Board board = sim::DefaultBoard();
  board.host_bridge.lock_register = 0x01;
  sim::Platform platform(board);
  sim::ConfigSpace& config = platform.machine().FindFunction(kHostBridge)->config();
  config.SetSetOnly(0x88, 1, 0x00);
  config.SetWritable(0x88, 1, 0x01);
  platform.RunEntryPoint();
  platform.InstallPciEnumerationComplete();

  ASSERT_EQ(config.Read(0x88, 1), 0x01u) << "the lock bit did not stick";
  const std::vector<sim::BootScriptRecord>& records = platform.boot_script().records();
  ASSERT_GE(records.size(), 2u);
  const sim::BootScriptRecord& address = records[records.size() - 2];
  const sim::BootScriptRecord& data = records.back();
  EXPECT_EQ(address.opcode, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE);
  EXPECT_EQ(address.width, EfiBootScriptWidthUint32);
  EXPECT_EQ(address.address, 0xCF8u);
  EXPECT_EQ(address.value, 0x80000088u);
  EXPECT_EQ(data.opcode, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE);
  EXPECT_EQ(data.width, EfiBootScriptWidthUint8);
  EXPECT_EQ(data.address, 0xCFCu);
  EXPECT_EQ(data.value, 0x01u) << "the byte read back, not the byte written (0x11)";
  // A lock that does not stick leaves the configuration open: an error, and again at Ready to
  // Boot, the last point before the operating system gets the machine.
  EXPECT_TRUE(sim::test::Logged(kDebugError, {"lock bits 0x10 did not stick", "EFI_DEVICE_ERROR"}))
      << sim::test::LogText();
  platform.SignalEndOfDxe();
  EXPECT_FALSE(sim::test::Logged(kDebugError, {"End of DXE before PCI enumeration complete"}))
      << "enumeration did run the lock";
  platform.SignalReadyToBoot();
  EXPECT_TRUE(sim::test::Logged(kDebugError, {"lock bit still clear at Ready to Boot"}))
      << sim::test::LogText();
}

// PCI enumeration complete that comes after End of DXE, or never: the platform takes no records
// after End of DXE, so End of DXE applies the lock itself, with both records, and says why.
TEST(RegisterLock, AppliedAtEndOfDxeWhenEnumerationComesLateOrNever) {
  for (bool late : {true, false}) {
    SCOPED_TRACE(late ? "enumeration after End of DXE" : "enumeration never");
    sim::Board board = sim::DefaultBoard();
    board.host_bridge.lock_register = 0;
    board.protocols.pci_enumeration = sim::PciEnumerationTiming::kNever;
    sim::Platform platform(board);
    platform.RunEntryPoint();
    platform.SignalEndOfDxe();
    if (late) {
      platform.InstallPciEnumerationComplete();
    }
    platform.SignalReadyToBoot();

    EXPECT_EQ(platform.machine().FindFunction(kHostBridge)->config().Read(0x88, 1) & 0x10, 0x10u);
    const std::vector<sim::BootScriptRecord>& records = platform.boot_script().records();
    bool address = false;
    bool data = false;
    for (size_t i = 0; i + 1 < records.size(); ++i) {
      if (records[i].opcode == EFI_BOOT_SCRIPT_IO_WRITE_OPCODE && records[i].address == 0xCF8 &&
          records[i].value == 0x80000088u) {
        address = true;
        data = data || (records[i + 1].address == 0xCFC && (records[i + 1].value & 0x10) != 0);
      }
    }
    EXPECT_TRUE(address && data) << "resume sets the lock again";
    EXPECT_TRUE(sim::test::Logged(kDebugError, {"End of DXE before PCI enumeration complete",
                                                "lock applied now", "EFI_NOT_READY"}))
        << sim::test::LogText();
    EXPECT_FALSE(sim::test::Logged(kDebugError, {"still clear at Ready to Boot"}));
  }
}

EFI_STATUS EFIAPI FailingRegisterProtocolNotify(const EFI_GUID*, EFI_EVENT, VOID**) {
  return EFI_OUT_OF_RESOURCES;
}

// Without the notification the immediate signal is the only chance to see that enumeration is
// already complete; when it is not, the work cannot run later, and that is logged.
TEST(PciEnumComplete, ImmediateSignalDoesNotDependOnTheNotification) {
  struct Case {
    sim::PciEnumerationTiming timing;
    PcieLinkConfigurationOutcome outcome;
  };
  for (const Case& c :
       {Case{sim::PciEnumerationTiming::kBeforeEntryPoint, kPcieLinkConfigurationDoneHere},
        Case{sim::PciEnumerationTiming::kAfterEntryPoint, kPcieLinkConfigurationPending}}) {
    SCOPED_TRACE(static_cast<int>(c.timing));
    sim::Board board = sim::DefaultBoard();
    board.host_bridge.lock_register = 0;
    board.protocols.pci_enumeration = c.timing;
    sim::Platform platform(board);
    platform.dxe().boot_services()->RegisterProtocolNotify = FailingRegisterProtocolNotify;
    EXPECT_EQ(platform.Boot(), EFI_SUCCESS);
    EXPECT_EQ(GetPciEnumCompleteState()->Outcome, c.outcome);
    // The lock no longer waits for the enumeration that never comes: End of DXE applies it, and
    // says why it came so late.
    bool done = c.outcome == kPcieLinkConfigurationDoneHere;
    EXPECT_NE(platform.machine().FindFunction(kHostBridge)->config().Read(0x88, 1) & 0x10, 0u)
        << "the register lock";
    EXPECT_EQ(sim::test::Logged(kDebugError, {"End of DXE before PCI enumeration complete"}), !done)
        << sim::test::LogText();
    EXPECT_TRUE(sim::test::Logged(kDebugError, {"RegisterProtocolNotify", "EFI_OUT_OF_RESOURCES"}))
        << sim::test::LogText();
  }
}

}  // namespace
