/*
 * Executes recorded boot-script entries against a simulated machine and reports what became of
 * them. Each record is first checked for whether it can be decoded at all, and only then applied,
 * because the applying code relies on the width, port and value limits the check enforces. Memory
 * accesses go either straight to host memory or through the machine's register decoding, depending
 * on the address. The machine's running access counters are compared around each record, so that
 * an access nothing answered can be pinned on the record that made it. An undecodable record ends
 * the run, while a poll that fails is only noted.
 */
#include "host/firmware/boot_script_replay.h"

#include <cstdio>
#include <cstring>

#include "driver/platform/boot_script.h"
#include "host/firmware/boot_script_recorder.h"
#include "host/firmware/physical_memory.h"
#include "host/machine/machine.h"
#include "host/text/hex.h"

namespace sim {

namespace {

constexpr uint64_t kIoSpaceSize = 0x10000;

// Eight bytes are handled apart because shifting a 64-bit value by 64 is undefined; 2 bytes give
// 0x10000 - 1 = 0xFFFF.
uint64_t WidthMask(int bytes) {
  return bytes == 8 ? ~0ULL : (1ULL << (8 * bytes)) - 1;
}

// A value field must fit the record's width: the script stores exactly that many bytes, so wider
// bits would be lost on resume. Masks are cut to the width, which is how a mask written as ~bit
// is meant.
std::string CheckFits(const char* field, uint64_t value, int bytes) {
  // For one byte, 0x1FF leaves 0x100 after the mask is removed and is reported, while 0xFF leaves
  // 0 and passes.
  if ((value & ~WidthMask(bytes)) == 0) {
    return "";
  }
  return std::string(field) + " " + Hex(value) + " does not fit in " + std::to_string(8 * bytes) +
         " bits";
}

// Replay writes plain memory (the arena, the legacy region) directly, as resume code would,
// and everything else through the machine's register decoding.
bool IsPlainMemory(uint64_t address, int bytes) {
  return InArena(address, bytes) || InLegacyRegion(address, bytes);
}

uint64_t MemRead(Machine& machine, uint64_t address, int bytes) {
  if (!IsPlainMemory(address, bytes)) {
    return machine.MmioRead(address, bytes);
  }
  // Starts at zero because the copy fills just the low bytes of a narrower read; the rest must not
  // hold stray bits when masks are applied.
  uint64_t value = 0;
  std::memcpy(&value, reinterpret_cast<const void*>(address), bytes);
  return value;
}

void MemWrite(Machine& machine, uint64_t address, int bytes, uint64_t value) {
  if (!IsPlainMemory(address, bytes)) {
    machine.MmioWrite(address, bytes, value);
    return;
  }
  std::memcpy(reinterpret_cast<void*>(address), &value, bytes);
}

// Applies one record that CheckRecord accepted; false when a poll's condition never held.
bool Apply(const BootScriptRecord& record, Machine& machine) {
  int bytes = BootScriptWidthBytes(record.width);
  uint64_t mask = WidthMask(bytes);
  switch (record.opcode) {
    case EFI_BOOT_SCRIPT_IO_WRITE_OPCODE:
      // The casts lose nothing: CheckRecord has limited the port to 64 KB and the value to 32
      // bits.
      machine.IoWrite(static_cast<uint16_t>(record.address), bytes,
                      static_cast<uint32_t>(record.value));
      return true;
    case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE:
      MemWrite(machine, record.address, bytes, record.value);
      return true;
    case EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE: {
      uint64_t old = MemRead(machine, record.address, bytes);
      // With old 0xA5, AND mask 0xF0 and OR value 0x03, the byte written is 0xA0 | 0x03 = 0xA3.
      // The last mask drops bits above the record's width.
      MemWrite(machine, record.address, bytes, ((old & record.mask) | record.value) & mask);
      return true;
    }
    case EFI_BOOT_SCRIPT_MEM_POLL_OPCODE: {
      uint64_t reads = record.loop_count < kMaxPollReads ? record.loop_count : kMaxPollReads;
      for (uint64_t i = 0; i < reads; ++i) {
        // The mask is cut to the width here but the expected value is not; CheckRecord has already
        // shown that it lies within the cut mask.
        if ((MemRead(machine, record.address, bytes) & record.mask & mask) == record.value) {
          return true;
        }
        // The record's duration is the wait between two reads, in microseconds.
        machine.Wait(record.duration * 1000);
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace

// Checks go from opcode to width to the fields, since the field limits are computed from the byte
// count. The first problem found is the one returned.
std::string CheckRecord(const BootScriptRecord& record) {
  bool known = record.opcode == EFI_BOOT_SCRIPT_IO_WRITE_OPCODE ||
               record.opcode == EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE ||
               record.opcode == EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE ||
               record.opcode == EFI_BOOT_SCRIPT_MEM_POLL_OPCODE;
  if (!known) {
    return "opcode " + Hex(record.opcode) + " is not a record kind resume firmware executes";
  }
  int bytes = BootScriptWidthBytes(record.width);
  if (bytes == 0) {
    return "width code " + std::to_string(record.width) +
           " is none of 0 (8-bit), 1 (16-bit), 2 (32-bit), 3 (64-bit)";
  }
  switch (record.opcode) {
    case EFI_BOOT_SCRIPT_IO_WRITE_OPCODE:
      if (bytes == 8) {
        return "an I/O write is at most 32 bits wide";
      }
      // Subtracting from the limit avoids the wraparound that address + bytes could have. A 2-byte
      // write may start at 0xFFFE at most, so that its last byte is port 0xFFFF.
      if (record.address > kIoSpaceSize - bytes) {
        return "port " + Hex(record.address) + " lies outside the 64 KB I/O space";
      }
      return CheckFits("value", record.value, bytes);
    case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE:
      return CheckFits("value", record.value, bytes);
    case EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE:
      return CheckFits("OR value", record.value, bytes);
    case EFI_BOOT_SCRIPT_MEM_POLL_OPCODE: {
      std::string fits = CheckFits("expected value", record.value, bytes);
      if (!fits.empty()) {
        return fits;
      }
      // With mask 0x0F and expected value 0x10, the masked read has bit 4 clear each time and
      // could not match.
      if ((record.value & ~(record.mask & WidthMask(bytes))) != 0) {
        return "expected value " + Hex(record.value) + " has bits outside the mask " +
               Hex(record.mask & WidthMask(bytes)) + ", so the poll can never succeed";
      }
      if (record.loop_count == 0) {
        return "a loop count of 0 never reads the register";
      }
      return "";
    }
  }
  return "";
}

// Effects of records before a malformed one stay on the machine; nothing is rolled back.
ReplayResult ReplayBootScript(const std::vector<BootScriptRecord>& records, Machine& machine) {
  ReplayResult result;
  for (size_t i = 0; i < records.size(); ++i) {
    const BootScriptRecord& record = records[i];
    std::string problem = CheckRecord(record);
    if (!problem.empty()) {
      result.malformed = ReplayProblem{i, problem};
      return result;
    }
    // The counters run on across records, so only their change over this one Apply tells whether
    // this record was at fault.
    size_t unclaimed_before = machine.unclaimed_accesses();
    size_t unrouted_before = machine.unrouted_reads() + machine.unrouted_writes();
    if (Apply(record, machine)) {
      ++result.applied;
    } else {
      result.failed_polls.push_back(i);
    }
    if (machine.unclaimed_accesses() != unclaimed_before) {
      result.unclaimed_records.push_back(i);
    }
    if (machine.unrouted_reads() + machine.unrouted_writes() != unrouted_before) {
      // The bus is read before the next record runs, which could replace it. A read-write record
      // that misses twice still gets a single entry.
      result.unrouted_records.push_back(UnroutedRecord{i, machine.last_unrouted_bus()});
    }
  }
  return result;
}

}  // namespace sim
