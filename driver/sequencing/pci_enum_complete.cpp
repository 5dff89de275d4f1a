#include "driver/sequencing/pci_enum_complete.h"

#include "driver/acpi/dmar.h"
#include "driver/core/driver_state.h"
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

const SaRegisterLockEntry kSaRegisterLockTable[kSaRegisterLockTableSize] = {
    {kHostBridgeLock, kHostBridgeLockBit},
};

namespace {
PciEnumCompleteState gPciEnumComplete = {0,       EFI_NOT_READY, kPcieLinkConfigurationPending,
                                         nullptr, nullptr,       nullptr};
}  // namespace

const PciEnumCompleteState* GetPciEnumCompleteState(VOID) {
  return &gPciEnumComplete;
}

#if defined(SADXE_HOST_BUILD)
VOID ResetPciEnumCompleteState(VOID) {
  gPciEnumComplete.DeferralPort = 0;
  gPciEnumComplete.LinkWalkStatus = EFI_NOT_READY;
  gPciEnumComplete.Outcome = kPcieLinkConfigurationPending;
  gPciEnumComplete.EnumCompleteEvent = nullptr;
  gPciEnumComplete.EnumCompleteRegistration = nullptr;
  gPciEnumComplete.ReadyToBootEvent = nullptr;
}
#endif

namespace {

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

// A notification that cannot be closed could run again; the driver's state stays as it is.
VOID CloseEventLogged(EFI_EVENT Event) {
  EFI_STATUS Status = gBS->CloseEvent(Event);
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugWarn, "event %p not closed: %r\n", Event, Status));
  }
}

// Host-bridge register 0x88 through ports 0xCF8/0xCFC.
UINT8 ReadHostBridgeByte(VOID) {
  return ReadHostBridgeRegisterByte(kHostBridgeLock);
}

BOOLEAN DeferralRequested(VOID) {
  return gSaCore.SaDataHob != nullptr &&
         ReadByteAt(gSaCore.SaDataHob, kSaDataHobDeferPcieInit) == kDeferPcieInitRequested;
}

VOID LookUpDeferralPort(VOID) {
  VOID* Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&kPcieDeferralProtocolGuid, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugWarn, "deferral asked for, no deferral port: %r\n", Status));
  }
  if (Interface != nullptr) {
    gPciEnumComplete.DeferralPort =
        Read16At(Interface, __builtin_offsetof(PCIE_DEFERRAL_PROTOCOL, DeferralPort));
  }
}

// Looks up the deferral port while it is 0, writes the hand-over byte to it, closes Event if one
// is given. Also the Ready-to-Boot notification.
VOID EFIAPI WriteDeferralPort(EFI_EVENT Event, VOID* Context) {
  (VOID) Context;
  if (gPciEnumComplete.DeferralPort == 0) {
    LookUpDeferralPort();
  }
  if (gPciEnumComplete.DeferralPort != 0) {
    IoWrite8(gPciEnumComplete.DeferralPort, kDeferralRequest);
  }
  if (Event != nullptr) {
    CloseEventLogged(Event);
    if (Event == gPciEnumComplete.ReadyToBootEvent) {
      gPciEnumComplete.ReadyToBootEvent = nullptr;
    }
  }
}

VOID ArmReadyToBootDeferralWrite(VOID) {
  if (gST->Hdr.Revision < kReadyToBootGroupRevision) {
    return;
  }
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, WriteDeferralPort, nullptr,
                                         &kEfiEventReadyToBootGuid, &Event);
  if (Status == EFI_SUCCESS) {
    gPciEnumComplete.ReadyToBootEvent = Event;
  } else {
    DEBUG((kDebugError, "Ready-to-Boot deferral write not armed: %r\n", Status));
  }
}

// The link configuration this driver does itself, in the order its boot-script records must
// replay: the hierarchy walk (bus numbers), the link set-up, the host-bridge save, power
// management with LTR/OBFF, the Device Control save. The host-bridge register is saved even when
// the walk failed; the steps that need the table are skipped then.
VOID RunLinkConfiguration(VOID) {
  LoadPegPolicy();
  gPciEnumComplete.LinkWalkStatus = BuildPegDeviceTable();
  BOOLEAN Walked = gPciEnumComplete.LinkWalkStatus == EFI_SUCCESS;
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
EFI_STATUS PcieEnumInit(VOID) {
  if (DeferralRequested()) {
    WriteDeferralPort(nullptr, nullptr);
    if (gPciEnumComplete.DeferralPort != 0) {
      ArmReadyToBootDeferralWrite();
      gPciEnumComplete.Outcome = kPcieLinkConfigurationDeferred;
      return EFI_SUCCESS;
    }
  }
  RunLinkConfiguration();
  gPciEnumComplete.Outcome = kPcieLinkConfigurationDoneHere;
  return EFI_SUCCESS;
}

VOID CloseEnumCompleteEvent(EFI_EVENT Event) {
  if (Event == nullptr) {
    return;
  }
  CloseEventLogged(Event);
  if (Event == gPciEnumComplete.EnumCompleteEvent) {
    gPciEnumComplete.EnumCompleteEvent = nullptr;
  }
}

// After the hand-over the port owner restores its own work on resume once the port is written;
// without a port the driver saved the link state itself and adds the IGD and PAM registers.
VOID RecordDeferralOrSaveRegisters(VOID) {
  if (!DeferralRequested()) {
    SaveIgdAndPamRegisters();
    return;
  }
  WriteDeferralPort(nullptr, nullptr);
  if (gPciEnumComplete.DeferralPort != 0) {
    LogBootScriptRecord(EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, gPciEnumComplete.DeferralPort,
                        BootScriptIoWrite(EfiBootScriptWidthUint8, gPciEnumComplete.DeferralPort,
                                          kDeferralRequest));
  } else {
    SaveIgdAndPamRegisters();
  }
}

}  // namespace

EFI_STATUS ArmPciEnumCompleteCallback(VOID) {
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status =
      gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SaPciEnumComplete, nullptr, &Event);
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugError, "PCI enumeration complete: CreateEvent: %r\n", Status));
    return Status;
  }
  gPciEnumComplete.EnumCompleteEvent = Event;
  Status = gBS->RegisterProtocolNotify(&kEfiPciEnumerationCompleteProtocolGuid, Event,
                                       &gPciEnumComplete.EnumCompleteRegistration);
  if (EFI_ERROR(Status)) {
    // Without the notification a later installation goes unseen, but enumeration may already be
    // complete: the immediate signal below still finds that out.
    DEBUG((kDebugError, "PCI enumeration complete: RegisterProtocolNotify: %r\n", Status));
  }
  EFI_STATUS SignalStatus = gBS->SignalEvent(Event);
  if (EFI_ERROR(SignalStatus)) {
    DEBUG((kDebugError, "PCI enumeration complete: SignalEvent: %r\n", SignalStatus));
    return SignalStatus;
  }
  return Status;
}

VOID EFIAPI SaPciEnumComplete(EFI_EVENT Event, VOID* Context) {
  (VOID) Context;
  VOID* Interface = nullptr;
  if (EFI_ERROR(
          gBS->LocateProtocol(&kEfiPciEnumerationCompleteProtocolGuid, nullptr, &Interface))) {
    return;
  }
  CloseEnumCompleteEvent(Event);
  PcieEnumInit();
  RecordDeferralOrSaveRegisters();
  ApplyRegisterLocks();
  UpdateDmarTable();
}

EFI_STATUS ApplyRegisterLocks(VOID) {
  const SaRegisterLockEntry& Entry = kSaRegisterLockTable[0];
  if (Entry.Offset != kHostBridgeLock) {
    return EFI_SUCCESS;
  }
  SetHostBridgeBits(Entry.Offset, static_cast<UINT8>(Entry.OrMask));
  UINT8 Locked = ReadHostBridgeByte();
  UINT32 Cf8 = PciCf8Address(kSaBus, kHostBridgeDevice, kHostBridgeFunction,
                             Entry.Offset & kPciConfigDwordMask);
  LogBootScriptRecord(EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, kPciConfigAddressPort,
                      BootScriptIoWrite(EfiBootScriptWidthUint32, kPciConfigAddressPort, Cf8));
  UINT16 DataPort = PciPortDataPort(Entry.Offset);
  LogBootScriptRecord(EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, DataPort,
                      BootScriptIoWrite(EfiBootScriptWidthUint8, DataPort, Locked));
  return EFI_SUCCESS;
}
