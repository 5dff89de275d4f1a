/*
 * Checks that a boot leaves the host bridge locked and able to be locked again on S3 resume,
 * adding at most one message to the caller's list. An error line in the driver's log excuses the
 * boot; otherwise the live register is read first, then the boot script. The script is walked in
 * order with the last value written to 0xCF8 carried along, since a data-port record alone does
 * not say which register it reaches.
 */
#include "fuzz/support/lock_invariant.h"

#include "driver/platform/boot_script.h"
#include "driver/platform/debug_log.h"
#include "driver/platform/pci_config.h"
#include "driver/platform/sa_regs.h"
#include "host/firmware/debug_log_host.h"

namespace fuzz {
namespace {

constexpr uint16_t kConfigAddressPort = 0xCF8;
constexpr uint16_t kConfigDataPort = 0xCFC;

// A machine without function 0/0/0 counts as unlocked.
bool LockSet(sim::Platform& platform) {
  const sim::PciFunction* host_bridge = platform.machine().FindFunction({0, 0, 0});
  return host_bridge != nullptr &&
         (host_bridge->config().Read(kHostBridgeLock, 1) & kHostBridgeLockBit) != 0;
}

// The lock's byte as a record writes it: through 0xCF8/0xCFC (the address record, then the data
// port of the byte) or through the configuration window.
bool RecordWritesLock(const sim::BootScriptRecord& record, uint32_t latched_address) {
  const uint32_t dword = kHostBridgeLock & ~3u;
  const uint32_t byte_shift = 8 * (kHostBridgeLock & 3u);
  if (record.opcode == EFI_BOOT_SCRIPT_IO_WRITE_OPCODE) {
    const uint64_t port = record.address;
    if (latched_address != PciCf8Address(0, 0, 0, dword) || port < kConfigDataPort ||
        port > kConfigDataPort + 3) {
      return false;
    }
    const uint32_t shift = byte_shift - 8 * static_cast<uint32_t>(port - kConfigDataPort);
    return ((record.value >> shift) & kHostBridgeLockBit) != 0;
  }
  if (record.opcode == EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE ||
      record.opcode == EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE) {
    const uint64_t at = kPciExpressBaseAddress + kHostBridgeLock;
    const int bytes = sim::BootScriptWidthBytes(record.width);
    // The write has to cover the lock's byte, not start at it: a 4-byte record beginning 3 bytes
    // below passes, and its value is then shifted right by 24.
    if (record.address > at || record.address + static_cast<uint64_t>(bytes) <= at) {
      return false;
    }
    return ((record.value >> (8 * (at - record.address))) & kHostBridgeLockBit) != 0;
  }
  return false;
}

bool LockRecorded(sim::Platform& platform) {
  uint32_t latched = 0;
  for (const sim::BootScriptRecord& record : platform.boot_script().records()) {
    if (RecordWritesLock(record, latched)) {
      return true;
    }
    // Each address write replaces the one before, so a data write is judged by the latest.
    if (record.opcode == EFI_BOOT_SCRIPT_IO_WRITE_OPCODE && record.address == kConfigAddressPort) {
      latched = static_cast<uint32_t>(record.value);
    }
  }
  return false;
}

// The log is kept for the process, so an error left by an earlier input would excuse this boot
// unless the log was emptied first.
bool ErrorLogged() {
  for (const DebugLogLine& line : DebugLogLines()) {
    if ((line.level & kDebugError) != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

void CheckHostBridgeLock(sim::Platform& platform, std::vector<std::string>* out) {
  if (ErrorLogged()) {
    return;
  }
  if (!LockSet(platform)) {
    out->push_back("by Ready to Boot the host-bridge lock is not set, and no error was logged");
  } else if (!LockRecorded(platform)) {
    out->push_back(
        "by Ready to Boot the host-bridge lock is set but not in the boot script, and no error "
        "was logged");
  }
}

}  // namespace fuzz
