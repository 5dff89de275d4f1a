// Boot-script records: while the driver starts, the firmware's EFI_S3_SAVE_STATE_PROTOCOL
// interface is replaced by one that decodes each Write call, keeps it, and passes it on to the
// firmware's own service. The checks look at the records afterwards.
#include "efi/s3_save_state.h"
#include "tests/integration/efi/probe.h"

namespace probe {

namespace {

struct BootScriptRecord {
  UINTN OpCode;
  UINTN Width;
  UINT64 Address;
  UINT64 Data;  // the value written, or the OR value, or the value polled for
  UINT64 Mask;  // AND mask or poll mask
  UINTN Count;  // writes only
  EFI_STATUS ForwardStatus;
};
constexpr UINTN kMaxRecords = 256;
struct BootScriptRecorder {
  EFI_S3_SAVE_STATE_PROTOCOL Protocol;
  EFI_S3_SAVE_STATE_PROTOCOL* Firmware;
  EFI_HANDLE Handle;
  BootScriptRecord Records[kMaxRecords];
  UINTN Count;
  UINTN Dropped;
  EFI_STATUS ControlStatus;
};
BootScriptRecorder sRecorder = {};

UINT64 ReadWidth(const VOID* Buffer, UINTN Width) {
  switch (Width) {
    case 0:
      return Byte(Buffer, 0);
    case 1:
      return sim::GetLe16(Buffer, 0);
    case 2:
      return sim::GetLe32(Buffer, 0);
    default:
      return sim::GetLe64(Buffer, 0);
  }
}

EFI_STATUS EFIAPI RecordingWrite(const EFI_S3_SAVE_STATE_PROTOCOL*, UINTN OpCode, ...) {
  __builtin_va_list Args;
  __builtin_va_start(Args, OpCode);
  BootScriptRecord R = {};
  R.OpCode = OpCode;
  EFI_S3_SAVE_STATE_PROTOCOL* F = sRecorder.Firmware;
  if (OpCode == kOpIoWrite || OpCode == kOpMemWrite) {
    R.Width = __builtin_va_arg(Args, UINTN);
    R.Address = __builtin_va_arg(Args, UINT64);
    R.Count = __builtin_va_arg(Args, UINTN);
    VOID* Buffer = __builtin_va_arg(Args, VOID*);
    R.Data = Buffer != nullptr && R.Width <= 3 ? ReadWidth(Buffer, R.Width) : 0;
    R.ForwardStatus = F->Write(F, OpCode, R.Width, R.Address, R.Count, Buffer);
  } else if (OpCode == kOpMemReadWrite || OpCode == kOpMemPoll) {
    R.Width = __builtin_va_arg(Args, UINTN);
    R.Address = __builtin_va_arg(Args, UINT64);
    VOID* Data = __builtin_va_arg(Args, VOID*);
    VOID* Mask = __builtin_va_arg(Args, VOID*);
    bool Readable = Data != nullptr && Mask != nullptr && R.Width <= 3;
    R.Data = Readable ? ReadWidth(Data, R.Width) : 0;
    R.Mask = Readable ? ReadWidth(Mask, R.Width) : 0;
    if (OpCode == kOpMemReadWrite) {
      R.ForwardStatus = F->Write(F, OpCode, R.Width, R.Address, Data, Mask);
    } else {
      UINT64 Delay = __builtin_va_arg(Args, UINT64);
      UINT64 Loops = __builtin_va_arg(Args, UINT64);
      R.ForwardStatus = F->Write(F, OpCode, R.Width, R.Address, Data, Mask, Delay, Loops);
    }
  } else {
    R.ForwardStatus = EFI_UNSUPPORTED;  // not a record kind the driver makes
  }
  __builtin_va_end(Args);
  if (sRecorder.Count < kMaxRecords) {
    sRecorder.Records[sRecorder.Count++] = R;
  } else {
    ++sRecorder.Dropped;
  }
  return R.ForwardStatus;
}

EFI_STATUS EFIAPI ForwardInsert(const EFI_S3_SAVE_STATE_PROTOCOL*, BOOLEAN, VOID**, UINTN, ...) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ForwardLabel(const EFI_S3_SAVE_STATE_PROTOCOL*, BOOLEAN BeforeOrAfter,
                               BOOLEAN CreateIfNotFound, VOID** Position, const CHAR8* Label) {
  EFI_S3_SAVE_STATE_PROTOCOL* F = sRecorder.Firmware;
  return F->Label(F, BeforeOrAfter, CreateIfNotFound, Position, Label);
}
EFI_STATUS EFIAPI ForwardCompare(const EFI_S3_SAVE_STATE_PROTOCOL*, VOID* Position1,
                                 VOID* Position2, UINTN* RelativePosition) {
  EFI_S3_SAVE_STATE_PROTOCOL* F = sRecorder.Firmware;
  return F->Compare(F, Position1, Position2, RelativePosition);
}

}  // namespace

// Puts the recorder in place of the firmware's interface; false when the firmware has none.
bool InterposeBootScript() {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(sBS->LocateHandleBuffer(ByProtocol, &kEfiS3SaveStateProtocolGuid, nullptr, &Count,
                                        &Handles)) ||
      Count == 0) {
    return false;
  }
  EFI_HANDLE Handle = Handles[0];
  sBS->FreePool(Handles);
  VOID* Interface = nullptr;
  if (EFI_ERROR(sBS->HandleProtocol(Handle, &kEfiS3SaveStateProtocolGuid, &Interface)) ||
      Interface == nullptr) {
    return false;
  }
  sRecorder.Firmware = static_cast<EFI_S3_SAVE_STATE_PROTOCOL*>(Interface);
  sRecorder.Handle = Handle;
  // A well-formed record of the test's own: one byte to the POST-code port, harmless on resume.
  UINT64 PostCode = 0;
  sRecorder.ControlStatus =
      sRecorder.Firmware->Write(sRecorder.Firmware, kOpIoWrite, static_cast<UINTN>(0),
                                static_cast<UINT64>(0x80), static_cast<UINTN>(1), &PostCode);
  sRecorder.Protocol.Write = RecordingWrite;
  sRecorder.Protocol.Insert = ForwardInsert;
  sRecorder.Protocol.Label = ForwardLabel;
  sRecorder.Protocol.Compare = ForwardCompare;
  return !EFI_ERROR(sBS->ReinstallProtocolInterface(Handle, &kEfiS3SaveStateProtocolGuid, Interface,
                                                    &sRecorder.Protocol));
}

void RestoreBootScript() {
  if (sRecorder.Firmware != nullptr) {
    sBS->ReinstallProtocolInterface(sRecorder.Handle, &kEfiS3SaveStateProtocolGuid,
                                    &sRecorder.Protocol, sRecorder.Firmware);
  }
}

bool HasBootScriptRecord(UINTN OpCode, UINTN Width, UINT64 Address, UINT64 Data) {
  for (UINTN I = 0; I < sRecorder.Count; ++I) {
    const BootScriptRecord& R = sRecorder.Records[I];
    if (R.OpCode == OpCode && R.Width == Width && R.Address == Address && R.Data == Data) {
      return true;
    }
  }
  return false;
}

namespace {

bool IsDriverOpCode(UINTN OpCode) {
  return OpCode == kOpIoWrite || OpCode == kOpMemWrite || OpCode == kOpMemReadWrite ||
         OpCode == kOpMemPoll;
}

// A known opcode, a PI width code, one value per write, and an I/O address in port space.
bool IsWellFormed(const BootScriptRecord& R) {
  bool Writes = R.OpCode == kOpIoWrite || R.OpCode == kOpMemWrite;
  return IsDriverOpCode(R.OpCode) && R.Width <= 3 && (!Writes || R.Count == 1) &&
         (R.OpCode != kOpIoWrite || R.Address <= 0xFFFF);
}

void CheckRecords() {
  bool WellFormed = true;
  bool Consistent = true;
  Line Detail;
  Line Rejected;
  for (UINTN I = 0; I < sRecorder.Count; ++I) {
    const BootScriptRecord& R = sRecorder.Records[I];
    if (!IsWellFormed(R)) {
      if (WellFormed) {
        Detail.Add("record ").Dec(I).Add(" opcode ").Hex(R.OpCode).Add(" width ").Hex(R.Width);
        Detail.Add(" address ").Hex(R.Address);
      }
      WellFormed = false;
    }
    if (R.ForwardStatus != sRecorder.ControlStatus) {
      if (Consistent) {
        Rejected.Add("record ").Dec(I).Add(" opcode ").Hex(R.OpCode).Add(" width ").Hex(R.Width);
        Rejected.Add(" address ").Hex(R.Address).Add(" status ").Hex(R.ForwardStatus);
        Rejected.Add(", ");
      }
      Consistent = false;
    }
  }
  Check("every record has a driver opcode, a PI width code and one value", WellFormed, Detail);
  Rejected.Add("test's own record: status ").Hex(sRecorder.ControlStatus);
  // After End of DXE a firmware may close its boot script to DXE writers; the test's own
  // well-formed record shows which answer a correct record gets at this point of the boot.
  Check("the firmware answers every record as it answers a well-formed record of the test",
        Consistent, Rejected);
}

// The host-bridge lock register: a dword address to 0xCF8, then the byte to its data port,
// carrying the value that the register holds now.
void CheckHostBridgeLockRecord() {
  UINT32 Register = 0x88;
  UINT32 Cf8 = 0x80000000U | (Register & 0xFC);
  UINT8 Now = static_cast<UINT8>(PciCf8Read32(0, 0, 0, Register & 0xFC) >> (8 * (Register & 3)));
  bool Found = false;
  Line LockDetail;
  for (UINTN I = 0; I + 1 < sRecorder.Count; ++I) {
    const BootScriptRecord& A = sRecorder.Records[I];
    const BootScriptRecord& B = sRecorder.Records[I + 1];
    if (A.OpCode == kOpIoWrite && A.Width == 2 && A.Address == 0xCF8 && A.Data == Cf8 &&
        B.OpCode == kOpIoWrite && B.Width == 0 && B.Address == 0xCFC + (Register & 3)) {
      Found = B.Data == Now;
      LockDetail.Add("recorded ").Hex(B.Data).Add(", register now ").Hex(Now);
      break;
    }
  }
  Check("the boot script restores host-bridge register 0x88 through 0xCF8/0xCFC with its value",
        Found, LockDetail);
}

}  // namespace

void CheckBootScript(bool Interposed) {
  if (!Interposed) {
    Skip("boot-script records", "the firmware has no EFI_S3_SAVE_STATE_PROTOCOL");
    return;
  }
  Line CountDetail;
  CountDetail.Dec(sRecorder.Count).Add(" records");
  Check("the driver records its boot script through EFI_S3_SAVE_STATE_PROTOCOL",
        sRecorder.Count > 0 && sRecorder.Dropped == 0, CountDetail);
  CheckRecords();
  CheckHostBridgeLockRecord();
}

}  // namespace probe
