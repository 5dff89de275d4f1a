// The S3 boot-script recorder and its replayer.
#include "host/firmware/boot_script_recorder.h"

#include <cstdio>
#include <cstring>

#include "driver/platform/boot_script.h"
#include "host/firmware/physical_memory.h"
#include "host/machine/machine.h"

namespace sim {
namespace {

BootScriptRecorder* g_current_script = nullptr;

// Bytes of a PI width code, 0 for a code outside 8- to 64-bit.
int WidthBytes(uint8_t width) {
  return width <= EfiBootScriptWidthUint64 ? 1 << width : 0;
}

uint64_t WidthMask(int bytes) {
  return bytes == 8 ? ~0ULL : (1ULL << (8 * bytes)) - 1;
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

// Applies one record; false when the record cannot be applied (bad width, a poll that never
// matched).
bool Apply(const BootScriptRecord& record, Machine& machine) {
  int bytes = WidthBytes(record.width);
  if (bytes == 0) {
    return false;
  }
  uint64_t mask = WidthMask(bytes);
  switch (record.opcode) {
    case EFI_BOOT_SCRIPT_IO_WRITE_OPCODE:
      if (bytes == 8 || record.address > 0xFFFF) {
        return false;
      }
      machine.IoWrite(static_cast<uint16_t>(record.address), bytes,
                      static_cast<uint32_t>(record.value & mask));
      return true;
    case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE:
      MemWrite(machine, record.address, bytes, record.value & mask);
      return true;
    case EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE: {
      uint64_t old = MemRead(machine, record.address, bytes);
      MemWrite(machine, record.address, bytes, ((old & record.mask) | record.value) & mask);
      return true;
    }
    case EFI_BOOT_SCRIPT_MEM_POLL_OPCODE:
      for (uint64_t i = 0; i < record.loop_count; ++i) {
        if ((MemRead(machine, record.address, bytes) & record.mask) == (record.value & mask)) {
          return true;
        }
      }
      return false;
    default:
      return false;
  }
}

std::string Hex(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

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

bool BootScriptRecorder::Add(const BootScriptRecord& record) {
  if (closed_ || records_.size() >= capacity_) {
    ++refused_;
    return false;
  }
  records_.push_back(record);
  return true;
}

void BootScriptRecorder::Clear() {
  records_.clear();
  refused_ = 0;
  closed_ = false;
}

ReplayResult BootScriptRecorder::Replay(Machine& machine) const {
  ReplayResult result;
  for (size_t i = 0; i < records_.size(); ++i) {
    const BootScriptRecord& record = records_[i];
    if (Apply(record, machine)) {
      ++result.applied;
    } else if (record.opcode == EFI_BOOT_SCRIPT_MEM_POLL_OPCODE && WidthBytes(record.width) != 0) {
      result.failed_polls.push_back(i);
    } else {
      result.invalid_records.push_back(i);
    }
  }
  return result;
}

BootScriptRecorder* CurrentBootScript() {
  return g_current_script;
}

void SetCurrentBootScript(BootScriptRecorder* recorder) {
  g_current_script = recorder;
}

std::string DescribeRecord(const BootScriptRecord& record) {
  int bytes = WidthBytes(record.width);
  int digits = bytes == 0 ? 16 : bytes * 2;
  char head[48];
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
