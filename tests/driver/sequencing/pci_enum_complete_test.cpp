// The PCI-enumeration-complete work on the simulated platform: when the callback runs, the
// deferral outcomes with their port writes and boot-script records, and the register lock.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/acpi/dmar.h"
#include "tests/support/resume.h"
#include "driver/address_translation/address_translation_protocol.h"
#include "driver/platform/boot_script.h"
#include "driver/platform/pci_config.h"
#include "driver/platform/uefi_globals.h"
#include "driver/sequencing/pci_enum_complete.h"
#include "host/board/board_firmware.h"
#include "host/board/board_loader.h"
#include "host/boot/platform.h"
#include "host/boot/platform_protocols.h"
#include "host/firmware/acpi_table_service.h"

namespace {

// Each test boots the driver on a simulated board, chooses when enumeration complete is installed,
// and compares the state left behind with expected values: the outcome, the lock bit, port writes
// and boot-script records. The expected record lists are built by reading the simulated registers
// back, so they must be built after the driver's work and not before it. Order against address
// translation is seen through a notify callback that samples the driver state into globals; the
// watch has to be set up before the entry point runs. Record lists are compared as text, in order.
constexpr uint16_t kDeferralPort = 0x00B8;
constexpr sim::PciLocation kHostBridge{0, 0, 0};
constexpr sim::PciLocation kIgd{0, 2, 0};

uint8_t LockRegister(sim::Platform& platform) {
  return static_cast<uint8_t>(
      platform.machine().FindFunction(kHostBridge)->config().Read(kHostBridgeLock, 1));
}

// Counts only one-byte writes of 0; a write of another width or value to the same port goes
// unnoticed here.
size_t PortWritesOfZero(sim::Platform& platform, uint16_t port) {
  size_t count = 0;
  for (const sim::PortWrite& write : platform.machine().port_writes()) {
    if (write.port == port && write.width == 1 && write.value == 0)
      ++count;
  }
  return count;
}

// Returns a copy, so a list taken before a second run can still be compared after more records are
// added. The index must not exceed the current record count.
std::vector<sim::BootScriptRecord> RecordsFrom(sim::Platform& platform, size_t first) {
  const auto& records = platform.boot_script().records();
  return std::vector<sim::BootScriptRecord>(records.begin() + first, records.end());
}

// The value is what the register holds at the time of the call, not what the driver wrote. Width 1
// gives the byte code and any other width the 32-bit code, so callers pass 1 or 4.
sim::BootScriptRecord MemWrite(sim::Platform& platform, sim::PciLocation location, uint32_t offset,
                               int width) {
  uint32_t value = platform.machine().FindFunction(location)->config().Read(offset, width);
  uint8_t code = width == 1 ? EfiBootScriptWidthUint8 : EfiBootScriptWidthUint32;
  return {EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE,
          code,
          PciConfigAddress(location.bus, location.device, location.function, offset),
          value,
          0,
          0,
          0};
}

sim::BootScriptRecord IoWrite(uint8_t width, uint64_t port, uint64_t value) {
  return {EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, width, port, value, 0, 0, 0};
}

// The records the enumeration-complete work must make when this driver configures the links of
// a board without PEG root ports: host-bridge 0x54, the host latency register (nothing gathered),
// the IGD list when the IGD is present, the PAM registers, the lock.
std::vector<sim::BootScriptRecord> LinkConfigurationRecords(sim::Platform& platform) {
  std::vector<sim::BootScriptRecord> expected = {
      MemWrite(platform, kHostBridge, 0x54, 4),
      {EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE, EfiBootScriptWidthUint32, 0xFED10000 + 0x5D30, 0, 0,
       0, 0}};
  // MemWrite dereferences the function it looks up, so an absent IGD has to be skipped here.
  if (platform.machine().FindFunction(kIgd) != nullptr) {
    // The order is the recorded order, not ascending: the base addresses at 0x10 to 0x20 come
    // before the command register at 0x04, so a replay restores them before decoding can be turned
    // on.
    for (uint32_t offset : {0xE8u, 0xFCu, 0x14u, 0x10u, 0x1Cu, 0x18u, 0x20u, 0x04u}) {
      expected.push_back(MemWrite(platform, kIgd, offset, 4));
    }
  }
  // Seven one-byte registers, each with a record of its own.
  for (uint32_t pam = 0x80; pam <= 0x86; ++pam) {
    expected.push_back(MemWrite(platform, kHostBridge, pam, 1));
  }
  return expected;
}

// Address 0x80000088 is the enable bit 31 plus bus 0, device 0, function 0, register 0x88. The
// data byte is read back now, so call this only once the lock has been applied.
std::vector<sim::BootScriptRecord> LockRecords(sim::Platform& platform) {
  return {IoWrite(EfiBootScriptWidthUint32, 0xCF8, 0x80000088),
          IoWrite(EfiBootScriptWidthUint8, 0xCFC, LockRegister(platform))};
}

// One line per record: a single string comparison then checks count, order and content, and a
// failure prints both lists.
std::string Describe(const std::vector<sim::BootScriptRecord>& records) {
  std::string text;
  for (const auto& record : records)
    text += sim::DescribeRecord(record) + "\n";
  return text;
}

// What the enumeration-complete callback had done when the address translation protocol was
// installed.
PcieLinkConfigurationOutcome g_outcome_at_translation_install = kPcieLinkConfigurationPending;
bool g_translation_installed = false;
bool g_dmar_at_translation_install = false;
// Not owned: it points into the platform last passed to WatchTranslationInstall, and DmarInstalled
// uses it without a null check. Tests must set the watch first and keep that platform alive.
sim::AcpiTableService* g_acpi_tables = nullptr;

bool DmarInstalled() {
  for (const sim::AcpiTableRecord* table : g_acpi_tables->Installed()) {
    if (sim::AcpiSignature(table->bytes) == "DMAR")
      return true;
  }
  return false;
}

// Runs while the entry point is still going, so it captures what was done by that moment; looking
// after the entry point returns could not show the order. The event carries no context, hence the
// globals.
VOID EFIAPI NoteTranslationInstall(EFI_EVENT, VOID*) {
  VOID* interface = nullptr;
  // A signal that arrives while the protocol is not in the database leaves the globals as they
  // were reset.
  if (gBS->LocateProtocol(&kAddressTranslationProtocolGuid, nullptr, &interface) == EFI_SUCCESS) {
    g_translation_installed = true;
    g_outcome_at_translation_install = GetPciEnumCompleteState()->Outcome;
    g_dmar_at_translation_install = DmarInstalled();
  }
}

// Clears what an earlier test left in the globals, then registers for the installation. A failed
// ASSERT leaves only this helper; the test itself goes on and then fails on
// g_translation_installed.
void WatchTranslationInstall(sim::Platform& platform) {
  g_translation_installed = false;
  g_outcome_at_translation_install = kPcieLinkConfigurationPending;
  g_dmar_at_translation_install = false;
  g_acpi_tables = platform.protocols().acpi_tables();
  EFI_BOOT_SERVICES* bs = platform.dxe().boot_services();
  EFI_EVENT event = nullptr;
  ASSERT_EQ(
      bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoteTranslationInstall, nullptr, &event),
      EFI_SUCCESS);
  void* registration = nullptr;
  ASSERT_EQ(bs->RegisterProtocolNotify(&kAddressTranslationProtocolGuid, event, &registration),
            EFI_SUCCESS);
}

// The default board with the DMAR template in a volume of its own.
sim::Board BoardWithDmarTemplate() {
  sim::Board board = sim::DefaultBoard();
  sim::FirmwareFileSpec file;
  file.guid = kDmarTemplateFileGuid;
  file.name = "Dmar";
  sim::FirmwareSectionSpec section;
  std::string error;
  EXPECT_TRUE(sim::ReadFixture("Dmar", &section.data, &error)) << error;
  file.raw_sections.push_back(section);
  sim::FirmwareVolumeSpec volume;
  volume.files.push_back(file);
  board.firmware_volumes.insert(board.firmware_volumes.begin(), volume);
  return board;
}

TEST(PciEnumComplete, AlreadyCompleteRunsInsideTheEntryPointBeforeAddressTranslation) {
  sim::Platform platform(BoardWithDmarTemplate());
  WatchTranslationInstall(platform);
  // Installed before the entry point, so the driver cannot count on a later installation to notify
  // it and has to find the protocol already there.
  platform.InstallPciEnumerationComplete();
  platform.RunEntryPoint();
  ASSERT_TRUE(g_translation_installed);
  EXPECT_EQ(g_outcome_at_translation_install, kPcieLinkConfigurationDoneHere);
  EXPECT_TRUE(g_dmar_at_translation_install) << "the first DMAR copy comes before translation";
  EXPECT_NE(LockRegister(platform) & kHostBridgeLockBit, 0);
  EXPECT_EQ(GetPciEnumCompleteState()->EnumCompleteEvent, nullptr) << "the event is closed";
}

TEST(PciEnumComplete, NotYetCompleteWaitsForTheProtocol) {
  sim::Board board = BoardWithDmarTemplate();
  // Starts with the lock bit clear, so a set bit later can only come from the driver.
  board.host_bridge.lock_register = 0;
  sim::Platform platform(board);
  WatchTranslationInstall(platform);
  platform.RunEntryPoint();
  ASSERT_TRUE(g_translation_installed);
  EXPECT_EQ(g_outcome_at_translation_install, kPcieLinkConfigurationPending);
  EXPECT_FALSE(g_dmar_at_translation_install);
  EXPECT_EQ(GetPciEnumCompleteState()->Outcome, kPcieLinkConfigurationPending);
  EXPECT_NE(GetPciEnumCompleteState()->EnumCompleteEvent, nullptr) << "the event stays open";
  EXPECT_EQ(LockRegister(platform) & kHostBridgeLockBit, 0);

  size_t before = platform.boot_script().records().size();
  platform.InstallPciEnumerationComplete();
  EXPECT_EQ(GetPciEnumCompleteState()->Outcome, kPcieLinkConfigurationDoneHere);
  EXPECT_EQ(GetPciEnumCompleteState()->EnumCompleteEvent, nullptr);
  EXPECT_NE(LockRegister(platform) & kHostBridgeLockBit, 0);
  EXPECT_GT(platform.boot_script().records().size(), before);
  EXPECT_TRUE(DmarInstalled());
}

// One row of the table. An empty port means that no deferral protocol is installed, while port 0
// means that it is installed without a usable port; both rows expect the links to be configured
// here. The rows defer only with the HOB present, the byte equal to 1 and a nonzero port.
struct DeferralCase {
  const char* name;
  bool hob_present;
  uint8_t defer_pcie_init;
  std::optional<uint16_t> port;  // PcieDeferralProtocol with this port
  bool igd_present;
  uint32_t revision;
  bool deferred;
  size_t writes_at_enumeration;  // writes of 0 to kDeferralPort during the callback
  size_t writes_in_total;        // after Ready to Boot
};

void PrintTo(const DeferralCase& c, std::ostream* os) {
  *os << c.name;
}

class DeferralOutcome : public ::testing::TestWithParam<DeferralCase> {};

TEST_P(DeferralOutcome, PortWritesAndBootScript) {
  const DeferralCase& c = GetParam();
  sim::Board board = sim::DefaultBoard();
  board.sa_data_hob.present = c.hob_present;
  board.sa_data_hob.defer_pcie_init = c.defer_pcie_init;
  board.protocols.pcie_deferral_port = c.port;
  board.protocols.system_table_revision = c.revision;
  // Keeps the work out of the entry point, so the records made after the count taken below belong
  // to the callback alone.
  board.protocols.pci_enumeration = sim::PciEnumerationTiming::kAfterEntryPoint;
  // The PEG hierarchy's own records are the subject of tests/driver/pcie.
  board.pcie.clear();
  if (!c.igd_present) {
    for (auto it = board.pci.begin(); it != board.pci.end(); ++it) {
      if (it->location == kIgd) {
        // Erasing invalidates the iterator, so the loop must stop at once.
        board.pci.erase(it);
        break;
      }
    }
  }
  sim::Platform platform(board);
  platform.RunEntryPoint();
  size_t first = platform.boot_script().records().size();
  platform.InstallPciEnumerationComplete();

  EXPECT_EQ(GetPciEnumCompleteState()->Outcome,
            c.deferred ? kPcieLinkConfigurationDeferred : kPcieLinkConfigurationDoneHere);
  EXPECT_EQ(PortWritesOfZero(platform, kDeferralPort), c.writes_at_enumeration);
  std::vector<sim::BootScriptRecord> expected;
  if (c.deferred) {
    // Two port writes are expected during a deferred callback but only one record of them in the
    // script.
    expected.push_back(IoWrite(EfiBootScriptWidthUint8, kDeferralPort, 0));
  } else {
    expected = LinkConfigurationRecords(platform);
  }
  // The lock records come last on both paths, deferred or not.
  for (const auto& record : LockRecords(platform))
    expected.push_back(record);
  EXPECT_EQ(Describe(RecordsFrom(platform, first)), Describe(expected));

  // With revision 2.70 the deferred case gains a third write by Ready to Boot; with 1.10 the count
  // stays at 2.
  platform.SignalEndOfDxe();
  platform.SignalReadyToBoot();
  EXPECT_EQ(PortWritesOfZero(platform, kDeferralPort), c.writes_in_total);
}

// Major version in the high 16 bits, minor in the low: 2.70 is 0x00020046 and 1.10 is 0x0001000A.
constexpr uint32_t kRevision270 = (2u << 16) | 70;
constexpr uint32_t kRevision110 = (1u << 16) | 10;

// The name of each row becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeferralOutcome,
    ::testing::Values(
        DeferralCase{"DeferredWithPort", true, 1, kDeferralPort, true, kRevision270, true, 2, 3},
        DeferralCase{"DeferredWithPortOldFirmware", true, 1, kDeferralPort, true, kRevision110,
                     true, 2, 2},
        DeferralCase{"DeferralAskedNoProtocol", true, 1, std::nullopt, true, kRevision270, false, 0,
                     0},
        DeferralCase{"DeferralAskedPortZero", true, 1, uint16_t{0}, true, kRevision270, false, 0,
                     0},
        DeferralCase{"NotAskedPortUnused", true, 0, kDeferralPort, true, kRevision270, false, 0, 0},
        DeferralCase{"OtherByteValue", true, 2, kDeferralPort, true, kRevision270, false, 0, 0},
        DeferralCase{"NoSaDataHob", false, 1, kDeferralPort, true, kRevision270, false, 0, 0},
        DeferralCase{"IgdAbsent", true, 0, std::nullopt, false, kRevision270, false, 0, 0}),
    [](const ::testing::TestParamInfo<DeferralCase>& info) { return info.param.name; });

// The lock keeps every other bit of register 0x88, is idempotent, and reaches the register
// through 0xCF8/0xCFC with interrupts off and the previous 0xCF8 address put back.
TEST(RegisterLock, IdempotentAndRestoresCf8AndInterrupts) {
  struct Case {
    uint8_t initial;
    bool interrupts_enabled;
  };
  for (const Case& c : {Case{0x00, true}, Case{0x01, false}, Case{0x10, true}}) {
    SCOPED_TRACE(static_cast<int>(c.initial));
    sim::Board board = sim::DefaultBoard();
    board.host_bridge.lock_register = c.initial;
    sim::Platform platform(board);
    // Stop before End of DXE, which closes the boot script: the second run must still record.
    platform.RunEntryPoint();
    platform.InstallPciEnumerationComplete();
    const uint8_t locked = static_cast<uint8_t>(c.initial | kHostBridgeLockBit);
    ASSERT_EQ(LockRegister(platform), locked);
    size_t first = platform.boot_script().records().size();
    // The lock is the last step of the callback and makes two records, so they are the final two.
    std::vector<sim::BootScriptRecord> lock_records = RecordsFrom(platform, first - 2);
    EXPECT_EQ(Describe(lock_records), Describe(LockRecords(platform)));

    sim::Machine& machine = platform.machine();
    // Stands for an address some other code had selected. It is written before the log is cleared,
    // so it does not show up among the driver's own writes.
    machine.IoWrite(0xCF8, 4, 0x80001234);
    machine.set_interrupts_enabled(c.interrupts_enabled);
    machine.ClearLog();
    ApplyRegisterLocks();

    EXPECT_EQ(LockRegister(platform), locked) << "a second run changes nothing";
    EXPECT_EQ(Describe(RecordsFrom(platform, first)), Describe(lock_records));
    EXPECT_EQ(machine.interrupts_enabled(), c.interrupts_enabled);
    std::vector<uint64_t> cf8_writes;
    for (const sim::Access& access : machine.log()) {
      bool config_port =
          (access.kind == sim::AccessKind::kIoRead || access.kind == sim::AccessKind::kIoWrite) &&
          access.address >= 0xCF8 && access.address <= 0xCFF;
      if (!config_port)
        continue;
      EXPECT_FALSE(access.interrupts_enabled) << "port " << access.address;
      if (access.kind == sim::AccessKind::kIoWrite && access.address == 0xCF8) {
        cf8_writes.push_back(access.value);
      }
    }
    // Two accesses to register 0x88, each selecting the register and then putting the earlier
    // address back by itself.
    EXPECT_EQ(cf8_writes, (std::vector<uint64_t>{0x80000088, 0x80001234, 0x80000088, 0x80001234}));
    EXPECT_EQ(machine.IoRead(0xCF8, 4), 0x80001234u);
  }
}

// On S3 resume the replayed records set the lock again and restore the saved registers.
TEST(RegisterLock, ReplayOnAResetMachineRestoresTheLock) {
  sim::Board board = sim::DefaultBoard();
  board.host_bridge.lock_register = 0;
  board.host_bridge.pam = {0x00, 0x30, 0x33, 0x11, 0x00, 0x00, 0x00};
  sim::Platform platform(board);
  platform.Boot();
  ASSERT_NE(LockRegister(platform) & kHostBridgeLockBit, 0);
  sim::test::PowerCycleForResume(platform);
  // Shows that the power cycle really cleared the bit; otherwise the check after the replay would
  // prove nothing.
  ASSERT_EQ(LockRegister(platform) & kHostBridgeLockBit, 0);
  sim::ReplayResult result = platform.boot_script().Replay(platform.machine());
  EXPECT_EQ(result.applied, platform.boot_script().records().size());
  EXPECT_NE(LockRegister(platform) & kHostBridgeLockBit, 0);
  // Entry i belongs to register 0x80 + i, so 0x82 must hold 0x33 again.
  for (uint32_t i = 0; i < 7; ++i) {
    EXPECT_EQ(platform.machine().FindFunction(kHostBridge)->config().Read(0x80 + i, 1),
              board.host_bridge.pam[i]);
  }
}

}  // namespace
