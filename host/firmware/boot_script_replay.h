// Replay of S3 boot-script records on a machine, as resume firmware executes them: each record
// decoded by its width code, its address and its masks, polls bounded by their loop count, I/O
// writes through the machine's ports. A record that firmware cannot decode stops the replay with a
// message that says why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Machine;
struct BootScriptRecord;

struct ReplayProblem {
  size_t index = 0;     // of the record in the script
  std::string message;  // what is wrong with it
};

// A record whose configuration request no bridge routed: on resume it reached no function.
struct UnroutedRecord {
  size_t index = 0;
  uint8_t bus = 0;  // the bus the request was for
};

struct ReplayResult {
  size_t applied = 0;
  // Poll records whose condition never held within their loop count.
  std::vector<size_t> failed_polls;
  // Records whose access reached neither memory nor a register (nothing decodes the address).
  std::vector<size_t> unclaimed_records;
  // Records whose configuration request was for a bus no bridge routed to at that point.
  std::vector<UnroutedRecord> unrouted_records;
  // The first record that cannot be decoded; no later record was replayed.
  std::optional<ReplayProblem> malformed;
};

// Why resume firmware could not decode this record, or an empty text when it can.
std::string CheckRecord(const BootScriptRecord& record);

// Applies the records in order to the machine (plain memory directly).
ReplayResult ReplayBootScript(const std::vector<BootScriptRecord>& records, Machine& machine);

// Reads a poll makes at most, whatever its loop count says, so that a poll whose condition never
// holds cannot stall the simulation; such a poll counts as failed.
constexpr uint64_t kMaxPollReads = 1u << 20;

}  // namespace sim
