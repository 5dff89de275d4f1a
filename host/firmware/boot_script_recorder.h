// The S3 boot script: a recorder behind the driver's four record functions
// (driver/platform/boot_script.h), with a capacity so that "no room" can be tested; its replay
// on a machine is in boot_script_replay.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/firmware/boot_script_replay.h"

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

  // ReplayBootScript over the records (boot_script_replay.h).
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
// Bytes of a PI width code (1, 2, 4, 8), 0 for a code outside 8- to 64-bit.
int BootScriptWidthBytes(uint8_t width);
// The record kind as a short name ("IO_WRITE", "MEM_WRITE", "MEM_RW", "MEM_POLL").
const char* BootScriptOpcodeName(uint16_t opcode);

}  // namespace sim
