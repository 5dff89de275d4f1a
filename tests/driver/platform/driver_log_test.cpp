// The driver's debug log on boards that lack an input or refuse a service: each dropped status is
// logged once, at the level the failure deserves, with the status by its UEFI name; a board with
// every input logs no error or warning.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "driver/platform/debug_log.h"
#include "host/board/board_loader.h"
#include "host/boot/platform.h"
#include "host/firmware/debug_log_host.h"

namespace {

// Both the level and the whole text must match, so the right message at another level, or with
// another status name at its end, counts as 0.
size_t CountLines(UINTN level, const std::string& text) {
  size_t count = 0;
  for (const DebugLogLine& line : DebugLogLines()) {
    count += line.level == level && line.text == text ? 1 : 0;
  }
  return count;
}

// Joins the log into one string, a line per entry with its level name first, so that a failed
// count shows whether the message is absent, reworded or at another level.
std::string AllLines() {
  std::string all;
  for (const DebugLogLine& line : DebugLogLines()) {
    all += DebugLevelName(line.level) + ": " + line.text + "\n";
  }
  return all;
}

// Checks the log of one complete boot; lines at levels other than error and warning are allowed.
TEST(DriverLog, BoardWithEveryInputLogsNoErrorOrWarning) {
  sim::Platform platform(sim::DefaultBoard());
  platform.Boot();
  for (const DebugLogLine& line : DebugLogLines()) {
    EXPECT_NE(line.level, kDebugError) << line.text;
    EXPECT_NE(line.level, kDebugWarn) << line.text;
  }
}

TEST(DriverLog, EachFailureIsLoggedOnceWithItsLevelAndStatus) {
  struct Case {
    const char* name;
    // Edits the board description, so it has to run before the platform is built from it. A row
    // passes nullptr where it needs no edit.
    std::function<void(sim::Board&)> change;
    // Acts on the built platform, for failures that are not set in the board, such as a refused
    // allocation.
    std::function<void(sim::Platform&)> fault;
    UINTN level;
    const char* line;
    // Rows that leave this out expect exactly one line.
    size_t count = 1;
  } cases[] = {
      {"no SaPolicy", [](sim::Board& b) { b.policy.present = false; }, nullptr, kDebugWarn,
       "SaDxe: no SaPolicy, policy fields stay 0: EFI_NOT_FOUND"},
      {"no SaDataHob", [](sim::Board& b) { b.sa_data_hob.present = false; }, nullptr, kDebugWarn,
       "SaDxe: no SaDataHob, its steps do nothing"},
      {"no ACPI table protocol: no SSDT", [](sim::Board& b) { b.protocols.acpi_table = false; },
       nullptr, kDebugWarn, "SaDxe: LoadSaSsdt failed: EFI_NOT_FOUND"},
      {"no ACPI table protocol: no DMAR", [](sim::Board& b) { b.protocols.acpi_table = false; },
       nullptr, kDebugWarn, "SaDxe: no ACPI table protocol, no DMAR: EFI_NOT_FOUND",
       2},  // once per DMAR run: PCI enumeration complete and End of DXE
      {"no root-bridge I/O", [](sim::Board& b) { b.protocols.root_bridge_io = false; }, nullptr,
       kDebugWarn, "SaDxe: no root-bridge I/O, Legacy Region 2 unsupported: EFI_NOT_FOUND"},
      {"no boot-script service", [](sim::Board& b) { b.protocols.boot_script = false; }, nullptr,
       kDebugWarn, "SaDxe: no S3 boot-script service: EFI_NOT_READY"},
      {"boot script full: the host-bridge save",
       [](sim::Board& b) { b.protocols.boot_script_capacity = 0; }, nullptr, kDebugError,
       "SaDxe: S3 save state refused a boot-script record (memory 0xf8000054): "
       "EFI_OUT_OF_RESOURCES"},
      {"boot script full: the lock's data port",
       [](sim::Board& b) { b.protocols.boot_script_capacity = 0; }, nullptr, kDebugError,
       "SaDxe: S3 save state refused a boot-script record (I/O 0xcfc): "
       "EFI_OUT_OF_RESOURCES"},
      {"SaNvsArea allocation refused", nullptr,
       [](sim::Platform& p) { p.dxe().faults().fail_allocation_after = 1; }, kDebugError,
       "SaDxe: SaNvsArea not allocated: EFI_OUT_OF_RESOURCES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new default board for each row keeps one row's change out of the next.
    sim::Board board = sim::DefaultBoard();
    if (c.change) {
      c.change(board);
    }
    sim::Platform platform(board);
    if (c.fault) {
      c.fault(platform);
    }
    // The log has to start empty for each row: both ACPI rows boot the same board, so leftover
    // lines would make the DMAR count 4 instead of 2.
    platform.Boot();
    // Equality fails on a repeated message as well as on a missing one.
    EXPECT_EQ(CountLines(c.level, c.line), c.count) << AllLines();
  }
}

}  // namespace
