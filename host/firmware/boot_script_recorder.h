// The S3 boot script: a recorder behind the driver's four record functions
// (driver/platform/boot_script.h), with a capacity so that "no room" can be tested, and a
// replayer that applies the records in order to a machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class Machine;

struct BootScriptRecord {
  uint16_t opcode;   // EFI_BOOT_SCRIPT_*_OPCODE
  uint8_t width;     // EFI_BOOT_SCRIPT_WIDTH code
  uint64_t address;  // I/O port or physical address
  uint64_t value;    // write value, OR value, or expected value (poll)
  uint64_t mask;     // AND mask (read-write) or mask (poll)
  uint64_t duration;
  uint64_t loop_count;
};

struct ReplayResult {
  size_t applied = 0;
  // Poll records whose condition never held within their loop count.
  std::vector<size_t> failed_polls;
  // Records that cannot be applied: an unknown opcode or width, a 64-bit or out-of-range I/O
  // write.
  std::vector<size_t> invalid_records;
};

class BootScriptRecorder {
 public:
  // Records beyond the capacity are refused with EFI_OUT_OF_RESOURCES.
  void set_capacity(size_t capacity) { capacity_ = capacity; }
  size_t capacity() const { return capacity_; }
  bool Add(const BootScriptRecord& record);
  const std::vector<BootScriptRecord>& records() const { return records_; }
  size_t refused() const { return refused_; }
  // The platform closes the script once End of DXE has been signalled, as firmware does when it
  // locks the script away for S3; later records are refused like records beyond the capacity.
  void Close() { closed_ = true; }
  bool closed() const { return closed_; }
  void Clear();

  ReplayResult Replay(Machine& machine) const;

 private:
  size_t capacity_ = 4096;
  size_t refused_ = 0;
  bool closed_ = false;
  std::vector<BootScriptRecord> records_;
};

// The recorder the driver's record functions write to; nullptr = no boot-script service, so
// BootScriptLibInit fails and the record functions return EFI_NOT_READY.
BootScriptRecorder* CurrentBootScript();
void SetCurrentBootScript(BootScriptRecorder* recorder);

// One line of text per record ("MEM_WRITE  32 0xF8000054 = 0x00000009").
std::string DescribeRecord(const BootScriptRecord& record);
// The record kind as a short name ("IO_WRITE", "MEM_WRITE", "MEM_RW", "MEM_POLL").
const char* BootScriptOpcodeName(uint16_t opcode);

}  // namespace sim
