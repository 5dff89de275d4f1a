#include "driver/sequencing/pci_enum_complete.h"

#include "driver/acpi/dmar.h"
#include "driver/core/driver_state.h"
#include "driver/core/library_init.h"
#include "driver/core/policy.h"
#include "driver/pcie/peg_aspm.h"
#include "driver/pcie/peg_device_table.h"
#include "driver/pcie/peg_links.h"
#include "driver/pcie/peg_policy.h"
#include "driver/pcie/s3_register_save.h"
#include "driver/platform/base_lib.h"
#include "driver/platform/boot_script.h"
#include "driver/platform/debug_log.h"
#include "driver/platform/protocols/pci_enumeration_complete.h"
#include "driver/platform/protocols/pcie_deferral.h"
#include "driver/platform/sa_regs.h"
#include "driver/platform/uefi_globals.h"
#include "driver/sequencing/phase_events.h"
#include "driver/sequencing/ready_to_boot.h"

// ApplyRegisterLocks reads entry 0 alone and skips it unless its offset is kHostBridgeLock, so
// another entry has no effect without a change there.
const SaRegisterLockEntry kSaRegisterLockTable[kSaRegisterLockTableSize] = {
    {kHostBridgeLock, kHostBridgeLockBit},
};

namespace {
PciEnumCompleteState mPciEnumComplete = {0, EFI_NOT_READY, kPcieLinkConfigurationPending, nullptr,
                                         FALSE};
}  // namespace

const PciEnumCompleteState* GetPciEnumCompleteState(VOID) {
  return &mPciEnumComplete;
}

#if defined(SADXE_HOST_BUILD)
VOID ResetPciEnumCompleteState(VOID) {
  mPciEnumComplete.DeferralPort = 0;
  mPciEnumComplete.LinkWalkStatus = EFI_NOT_READY;
  mPciEnumComplete.Outcome = kPcieLinkConfigurationPending;
  mPciEnumComplete.EnumCompleteEvent = nullptr;
  mPciEnumComplete.LockApplied = FALSE;
}
#endif

namespace {

// Read-modify-write of one byte: bits already set stay set, and the Begin/End pair spans both
// accesses so that they reach the same register.
VOID SetHostBridgeBits(UINT32 Register, UINT8 Bits) {
  PciPortAccess Access =
      BeginPciPortAccess(kSaBus, kHostBridgeDevice, kHostBridgeFunction, Register);
  UINT8 Value = IoRead8(PciPortDataPort(Register));
  IoWrite8(PciPortDataPort(Register), static_cast<UINT8>(Value | Bits));
  EndPciPortAccess(Access);
}

UINT8 ReadHostBridgeRegisterByte(UINT32 Register) {
  PciPortAccess Access =
      BeginPciPortAccess(kSaBus, kHostBridgeDevice, kHostBridgeFunction, Register);
  UINT8 Value = IoRead8(PciPortDataPort(Register));
  EndPciPortAccess(Access);
  return Value;
}

// A missing HOB counts as no request, and so does a byte other than 1: both 0 and 2 keep the link
// step in this driver.
BOOLEAN DeferralRequested(VOID) {
  return gSaCore.SaDataHob != nullptr &&
         ReadByteAt(gSaCore.SaDataHob, kSaDataHobDeferPcieInit) == kDeferPcieInitRequested;
}

VOID LookUpDeferralPort(VOID) {
  VOID* Interface;
  EFI_STATUS Status = LocateProtocolInterface(&kPcieDeferralProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugWarn, "deferral asked for, no deferral port: %r\n", Status));
  }
  if (Interface != nullptr) {
    mPciEnumComplete.DeferralPort =
        Read16At(Interface, __builtin_offsetof(PCIE_DEFERRAL_PROTOCOL, DeferralPort));
  }
}

// The link configuration this driver does itself, in the order its boot-script records must
// replay: the hierarchy walk (bus numbers), the link set-up, the host-bridge save, power
// management with LTR/OBFF, the Device Control save. The host-bridge register is saved even when
// the walk failed; the steps that need the table are skipped then.
VOID RunLinkConfiguration(VOID) {
  LoadPegPolicy();
  mPciEnumComplete.LinkWalkStatus = BuildPegDeviceTable();
  BOOLEAN Walked = mPciEnumComplete.LinkWalkStatus == EFI_SUCCESS;
  if (Walked) {
    SetupPegLinks();
  }
  SaveHostBridgeRegisters();
  if (Walked) {
    ConfigurePegPowerManagement();
    SavePegDeviceControl();
  }
}

// The deferral decision and the link configuration that this driver does itself.
VOID PcieEnumInit(VOID) {
  if (DeferralRequested()) {
    WriteDeferralRequest();
    if (mPciEnumComplete.DeferralPort != 0) {
      ArmReadyToBootDeferralWrite();
      mPciEnumComplete.Outcome = kPcieLinkConfigurationDeferred;
      return;
    }
  }
  RunLinkConfiguration();
  mPciEnumComplete.Outcome = kPcieLinkConfigurationDoneHere;
}

VOID CloseEnumCompleteEvent(EFI_EVENT Event) {
  if (Event == nullptr) {
    return;
  }
  CloseEventLogged(Event);
  if (Event == mPciEnumComplete.EnumCompleteEvent) {
    mPciEnumComplete.EnumCompleteEvent = nullptr;
  }
}

// After the hand-over the port owner restores its own work on resume once the port is written;
// without a port the driver saved the link state itself and adds the IGD and PAM registers.
VOID RecordDeferralOrSaveRegisters(VOID) {
  if (!DeferralRequested()) {
    SaveIgdAndPamRegisters();
    return;
  }
  WriteDeferralRequest();
  if (mPciEnumComplete.DeferralPort != 0) {
    RecordIoWrite(EfiBootScriptWidthUint8, mPciEnumComplete.DeferralPort, kDeferralRequest);
  } else {
    SaveIgdAndPamRegisters();
  }
}

// A failed step of arming the notification: which boot service, and its status.
VOID LogArmingFailure(const CHAR8* Service, EFI_STATUS Status) {
  DEBUG((kDebugError, "PCI enumeration complete: %a: %r\n", Service, Status));
}

}  // namespace

VOID WriteDeferralRequest(VOID) {
  if (mPciEnumComplete.DeferralPort == 0) {
    LookUpDeferralPort();
  }
  if (mPciEnumComplete.DeferralPort != 0) {
    IoWrite8(mPciEnumComplete.DeferralPort, kDeferralRequest);
  }
}

VOID ArmPciEnumCompleteCallback(VOID) {
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status =
      gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SaPciEnumComplete, nullptr, &Event);
  if (EFI_ERROR(Status)) {
    LogArmingFailure("CreateEvent", Status);
    return;
  }
  mPciEnumComplete.EnumCompleteEvent = Event;
  // Nothing looks handles up by this registration later; the key only has to be given.
  VOID* Registration = nullptr;
  Status =
      gBS->RegisterProtocolNotify(&kEfiPciEnumerationCompleteProtocolGuid, Event, &Registration);
  if (EFI_ERROR(Status)) {
    // Without the notification a later installation goes unseen, but enumeration may already be
    // complete: the immediate signal below still finds that out.
    LogArmingFailure("RegisterProtocolNotify", Status);
  }
  EFI_STATUS SignalStatus = gBS->SignalEvent(Event);
  if (EFI_ERROR(SignalStatus)) {
    LogArmingFailure("SignalEvent", SignalStatus);
  }
}

VOID EFIAPI SaPciEnumComplete(EFI_EVENT Event, VOID* Context) {
  (VOID) Context;
  VOID* Interface;
  if (EFI_ERROR(LocateProtocolInterface(&kEfiPciEnumerationCompleteProtocolGuid, &Interface))) {
    return;
  }
  CloseEnumCompleteEvent(Event);
  PcieEnumInit();
  RecordDeferralOrSaveRegisters();
  ApplyRegisterLocks();
  UpdateDmarTable();
}

namespace {

// The lock bit protects the System Agent's configuration from later writers; one that does not
// stick leaves it open, and the boot cannot make up for that.
VOID CheckLockBitsStuck(UINT8 ReadBack, UINT8 Bits) {
  if ((ReadBack & Bits) != Bits) {
    DEBUG((kDebugError, "host-bridge lock bits 0x%x did not stick (0x%x reads 0x%x): %r\n", Bits,
           kHostBridgeLock, ReadBack, EFI_DEVICE_ERROR));
  }
}

// Records the value that reads back, so that resume restores what the register holds now. A
// refused record is logged by the record function.
VOID RecordLock(UINT32 Offset, UINT8 Locked) {
  UINT32 Cf8 =
      PciCf8Address(kSaBus, kHostBridgeDevice, kHostBridgeFunction, Offset & kPciConfigDwordMask);
  RecordIoWrite(EfiBootScriptWidthUint32, kPciConfigAddressPort, Cf8);
  UINT16 DataPort = PciPortDataPort(Offset);
  RecordIoWrite(EfiBootScriptWidthUint8, DataPort, Locked);
}

}  // namespace

VOID ApplyRegisterLocks(VOID) {
  const SaRegisterLockEntry& Entry = kSaRegisterLockTable[0];
  if (Entry.Offset != kHostBridgeLock) {
    return;
  }
  UINT8 Bits = static_cast<UINT8>(Entry.OrMask);
  SetHostBridgeBits(Entry.Offset, Bits);
  UINT8 Locked = ReadHostBridgeRegisterByte(Entry.Offset);
  CheckLockBitsStuck(Locked, Bits);
  RecordLock(Entry.Offset, Locked);
  mPciEnumComplete.LockApplied = TRUE;
}

BOOLEAN HostBridgeLocked(VOID) {
  return (ReadHostBridgeRegisterByte(kHostBridgeLock) & kHostBridgeLockBit) != 0;
}
