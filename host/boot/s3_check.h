// The S3 resume check: after a boot, snapshot every register of the machine, reset the machine to
// its power-on values (memory is kept), replay the boot script in order, snapshot again and
// compare. Every register whose value after the replay differs from its value at the end of the
// boot is a fault, unless the board names it as restored by the platform or hardware itself
// changes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/boot/platform.h"
#include "host/firmware/boot_script_replay.h"
#include "host/machine/register_names.h"

namespace sim {

struct S3Register {
  NamedRegister named;
  std::string device;  // "0/2/0 integrated graphics", "MCHBAR", "I/O ports", ...
  uint64_t power_on = 0;
  uint64_t boot = 0;    // at the end of the boot
  uint64_t resume = 0;  // after the reset and the replay
  uint64_t bits = 0;    // the bits in question: boot XOR resume, or boot XOR power-on
  std::string reason;   // why it is reported apart (hardware-owned, or the board's entry)

  // The replay left the power-on value: no record restores the register.
  bool lost() const { return resume == power_on; }
};

// A record given to the replay, with its index in the boot script.
struct S3Record {
  size_t index = 0;
  BootScriptRecord record;
};

struct S3CheckResult {
  std::vector<S3Record> records;  // as replayed; the replay's indexes count in this list
  ReplayResult replay;
  std::vector<S3Register> restored;              // changed by the boot, restored by the replay
  std::vector<S3Register> unrestored;            // faults
  std::vector<S3Register> restored_by_platform;  // differ, but the board names them
  std::vector<S3Register> hardware_owned;        // differ only in bits hardware changes

  // Nothing unrestored, every poll held and every record reached a register or memory.
  bool complete() const {
    return unrestored.empty() && replay.failed_polls.empty() && replay.unclaimed_records.empty() &&
           replay.unrouted_records.empty();
  }
};

// The platform's boot script, numbered.
std::vector<S3Record> ScriptRecords(Platform& platform);
// Leaves out the records at `indexes` (as the script numbers them), to see what the check
// reports when a record is missing; false with *error for an index the script does not have.
bool DropRecords(const std::vector<size_t>& indexes, std::vector<S3Record>* records,
                 std::string* error);

// Runs the check on a platform that has booted, replaying `records` (ScriptRecords, or a copy
// with a fault injected). Returns false with *error when the board's [s3] entries do not fit
// this machine ("file:line:column: message"). A malformed record is reported in
// result->replay.malformed, and nothing is compared then.
bool RunS3Check(Platform& platform, const std::vector<S3Record>& records, S3CheckResult* result,
                std::string* error);

// "bits 5:4, 0" for a mask.
std::string DescribeBits(uint64_t mask);

}  // namespace sim
