// The S3 boot-script recorder and the text form of its records.
#include "host/firmware/boot_script_recorder.h"

#include <cstdio>

#include "driver/platform/boot_script.h"
#include "host/text/hex.h"

namespace sim {
namespace {

// Stays null until SetCurrentBootScript is called. The pointer is borrowed and never deleted here,
// so a registered recorder must be unregistered before it is destroyed.
BootScriptRecorder* g_current_script = nullptr;

}  // namespace

// The code is a power-of-two exponent: code 2 gives 1 << 2 = 4 bytes. Callers take the 0 for a
// larger code as "cannot be decoded".
int BootScriptWidthBytes(uint8_t width) {
  return width <= EfiBootScriptWidthUint64 ? 1 << width : 0;
}

const char* BootScriptOpcodeName(uint16_t opcode) {
  switch (opcode) {
    case EFI_BOOT_SCRIPT_IO_WRITE_OPCODE:
      return "IO_WRITE";
    case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE:
      return "MEM_WRITE";
    case EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE:
      return "MEM_RW";
    case EFI_BOOT_SCRIPT_MEM_POLL_OPCODE:
      return "MEM_POLL";
    default:
      return "UNKNOWN";
  }
}

// A closed script and a full one are refused alike and counted together; the records already
// stored stay as they are.
bool BootScriptRecorder::Add(const BootScriptRecord& record) {
  if (closed_ || records_.size() >= capacity_) {
    ++refused_;
    return false;
  }
  records_.push_back(record);
  return true;
}

// Also reopens a closed script; the capacity set earlier is kept.
void BootScriptRecorder::Clear() {
  records_.clear();
  refused_ = 0;
  closed_ = false;
}

ReplayResult BootScriptRecorder::Replay(Machine& machine) const {
  return ReplayBootScript(records_, machine);
}

BootScriptRecorder* CurrentBootScript() {
  return g_current_script;
}

void SetCurrentBootScript(BootScriptRecorder* recorder) {
  g_current_script = recorder;
}

std::string DescribeRecord(const BootScriptRecord& record) {
  int bytes = BootScriptWidthBytes(record.width);
  // Two hex digits per byte, so a 32-bit record prints 8; an undecodable width falls back to 16,
  // the whole 64-bit field.
  int digits = bytes == 0 ? 16 : bytes * 2;
  char head[48];
  // Nine columns fit the longest name, MEM_WRITE, so addresses line up.
  std::snprintf(head, sizeof(head), "%-9s %3d ", BootScriptOpcodeName(record.opcode), bytes * 8);
  std::string text = head;
  text += Hex(record.address, record.opcode == EFI_BOOT_SCRIPT_IO_WRITE_OPCODE ? 4 : 8);
  switch (record.opcode) {
    case EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE:
      text += " = (old & " + Hex(record.mask, digits) + ") | " + Hex(record.value, digits);
      break;
    case EFI_BOOT_SCRIPT_MEM_POLL_OPCODE:
      text += " until (value & " + Hex(record.mask, digits) + ") == " + Hex(record.value, digits) +
              ", " + std::to_string(record.loop_count) + " reads " +
              std::to_string(record.duration) + " apart";
      break;
    default:
      text += " = " + Hex(record.value, digits);
      break;
  }
  return text;
}

}  // namespace sim
