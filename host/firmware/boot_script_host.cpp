// The driver's boot-script record functions in the host build: each adds one record (count 1)
// to the current recorder.
#include "driver/platform/boot_script.h"
#include "host/firmware/boot_script_recorder.h"

namespace {

// Value precedes mask here, whichever order the public functions take them in. A missing recorder
// is reported before a bad width, and a recorder that is closed or full gives
// EFI_OUT_OF_RESOURCES.
EFI_STATUS Record(UINT16 opcode, EFI_BOOT_SCRIPT_WIDTH width, UINT64 address, UINT64 value,
                  UINT64 mask, UINT64 duration, UINT64 loop_count) {
  sim::BootScriptRecorder* recorder = sim::CurrentBootScript();
  if (recorder == nullptr) {
    return EFI_NOT_READY;
  }
  if (width > EfiBootScriptWidthUint64) {
    return EFI_INVALID_PARAMETER;
  }
  sim::BootScriptRecord record{opcode, width, address, value, mask, duration, loop_count};
  return recorder->Add(record) ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

}  // namespace

// Only tests for a current recorder; it creates nothing, and recording does not depend on this
// call.
EFI_STATUS BootScriptLibInit(VOID) {
  return sim::CurrentBootScript() != nullptr ? EFI_SUCCESS : EFI_NOT_READY;
}

EFI_STATUS BootScriptIoWrite(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Port, UINT64 Value) {
  return Record(EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, Width, Port, Value, 0, 0, 0);
}

EFI_STATUS BootScriptMemWrite(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINT64 Value) {
  return Record(EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, Width, Address, Value, 0, 0, 0);
}

// OrValue is stored as the value and AndMask as the mask, which is applied first: old 0xF3 with
// AndMask 0xF0 and OrValue 0x05 becomes 0xF5.
EFI_STATUS BootScriptMemReadWrite(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINT64 OrValue,
                                  UINT64 AndMask) {
  return Record(EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE, Width, Address, OrValue, AndMask, 0, 0);
}

// Mask and Value arrive in the opposite order to Record's parameters, so they are swapped here.
EFI_STATUS BootScriptMemPoll(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINT64 Mask, UINT64 Value,
                             UINT64 Duration, UINT64 LoopCount) {
  return Record(EFI_BOOT_SCRIPT_MEM_POLL_OPCODE, Width, Address, Value, Mask, Duration, LoopCount);
}
