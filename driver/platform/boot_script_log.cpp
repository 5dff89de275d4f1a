// The backends' common report of a refused boot-script record.
#include "driver/platform/boot_script.h"
#include "driver/platform/debug_log.h"

namespace {

// Returns a literal for every opcode, "unknown" for one outside the four, so the message has text
// to print.
const CHAR8* RecordKind(UINT16 Opcode) {
  switch (Opcode) {
    case EFI_BOOT_SCRIPT_IO_WRITE_OPCODE:
      return "I/O";
    case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE:
      return "memory";
    case EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE:
      return "memory read-write";
    case EFI_BOOT_SCRIPT_MEM_POLL_OPCODE:
      return "poll";
    default:
      return "unknown";
  }
}

}  // namespace

EFI_STATUS LogBootScriptRecord(UINT16 Opcode, UINT64 Target, EFI_STATUS Status) {
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugError, "S3 save state refused a boot-script record (%a 0x%lx): %r\n",
           RecordKind(Opcode), Target, Status));
  }
  return Status;
}

EFI_STATUS RecordIoWrite(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Port, UINT64 Value) {
  return LogBootScriptRecord(EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, Port,
                             BootScriptIoWrite(Width, Port, Value));
}

EFI_STATUS RecordMemWrite(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINT64 Value) {
  return LogBootScriptRecord(EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, Address,
                             BootScriptMemWrite(Width, Address, Value));
}

EFI_STATUS RecordMemReadWrite(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINT64 OrValue,
                              UINT64 AndMask) {
  return LogBootScriptRecord(EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE, Address,
                             BootScriptMemReadWrite(Width, Address, OrValue, AndMask));
}
