/*
 * Finishes the PCI Express work once enumeration is complete, or hands it to the owner of a
 * deferral port. ArmPciEnumCompleteCallback ties an event to the enumeration-complete protocol and
 * signals it once; SaPciEnumComplete goes on only when that protocol is present. PcieEnumInit
 * chooses between the port and local work, and the register save, the host-bridge lock and the
 * DMAR update follow. gPciEnumComplete carries the port, the outcome and the open events between
 * these steps.
 */
#include "driver/core/pci_enum_complete.h"

#include "driver/acpi/dmar.h"
#include "driver/core/driver_state.h"
#include "driver/core/policy.h"
#include "driver/pcie/s3_register_save.h"
#include "driver/platform/base_lib.h"
#include "driver/platform/boot_script.h"
#include "driver/platform/debug_log.h"
#include "driver/platform/pci_config.h"
#include "driver/platform/protocols/pci_enumeration_complete.h"
#include "driver/platform/protocols/pcie_deferral.h"
#include "driver/platform/uefi_globals.h"

const SaRegisterLockEntry SaRegisterLockTable[kSaRegisterLockTableSize] = {
    {kHostBridgeLockRegister, kHostBridgeLockBit},
};

// A DeferralPort of 0 means no port is known, so WriteDeferralPort repeats the lookup for as long
// as it is 0.
PciEnumCompleteState gPciEnumComplete = {0,       EFI_NOT_READY, kPcieLinkConfigurationPending,
                                         nullptr, nullptr,       nullptr};

VOID ResetPciEnumCompleteState(VOID) {
  gPciEnumComplete.DeferralPort = 0;
  gPciEnumComplete.LinkWalkStatus = EFI_NOT_READY;
  gPciEnumComplete.Outcome = kPcieLinkConfigurationPending;
  gPciEnumComplete.EnumCompleteEvent = nullptr;
  gPciEnumComplete.EnumCompleteRegistration = nullptr;
  gPciEnumComplete.ReadyToBootEvent = nullptr;
}

namespace {

// The read and the write share one Begin/End pair, and the OR keeps bits that are already set.
VOID SetHostBridgeBits(UINT32 Register, UINT8 Bits) {
  PciPortAccess Access = BeginPciPortAccess(0, 0, 0, Register);
  UINT8 Value = IoRead8(PciPortDataPort(Register));
  IoWrite8(PciPortDataPort(Register), static_cast<UINT8>(Value | Bits));
  EndPciPortAccess(Access);
}

UINT8 ReadHostBridgeRegisterByte(UINT32 Register) {
  PciPortAccess Access = BeginPciPortAccess(0, 0, 0, Register);
  UINT8 Value = IoRead8(PciPortDataPort(Register));
  EndPciPortAccess(Access);
  return Value;
}

// Without the HOB the answer is FALSE, so the driver does the link work itself.
BOOLEAN DeferralRequested(VOID) {
  return gSaCore.SaDataHob != nullptr &&
         ReadByteAt(gSaCore.SaDataHob, kSaDataHobDeferPcieInit) == kDeferPcieInitRequested;
}

VOID LookUpDeferralPort(VOID) {
  VOID* Interface = nullptr;
  gBS->LocateProtocol(&kPcieDeferralProtocolGuid, nullptr, &Interface);
  // The pointer decides, not the status: without the protocol DeferralPort stays 0.
  if (Interface != nullptr) {
    gPciEnumComplete.DeferralPort =
        Read16At(Interface, __builtin_offsetof(PCIE_DEFERRAL_PROTOCOL, DeferralPort));
  }
}

VOID ArmReadyToBootDeferralWrite(VOID) {
  // With an older system table the write is not repeated at ReadyToBoot; the one PcieEnumInit has
  // already made stands.
  if (gST->Hdr.Revision < kReadyToBootGroupRevision) {
    return;
  }
  EFI_EVENT Event = nullptr;
  if (gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, WriteDeferralPort, nullptr,
                         &kEfiEventReadyToBootGuid, &Event) == EFI_SUCCESS) {
    gPciEnumComplete.ReadyToBootEvent = Event;
  }
}

// The link configuration this driver does itself. The PEG hierarchy walk and the link features
// programmed over it are not built into the driver yet, so LinkWalkStatus stays EFI_NOT_READY;
// the host-bridge register save is made in every case.
VOID RunLinkConfiguration(VOID) {
  SaveHostBridgeRegisters();
}

VOID CloseEnumCompleteEvent(EFI_EVENT Event) {
  if (Event == nullptr) {
    return;
  }
  gBS->CloseEvent(Event);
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
  // PcieEnumInit has already tried the port. This call writes it again, or repeats the lookup if
  // no port was found then.
  WriteDeferralPort(nullptr, nullptr);
  if (gPciEnumComplete.DeferralPort != 0) {
    // Replays the same byte on S3 resume.
    BootScriptIoWrite(EfiBootScriptWidthUint8, gPciEnumComplete.DeferralPort, kDeferralRequest);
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
    DEBUG((kDebugError, "SaDxe: PCI enumeration complete: CreateEvent: %r\n", Status));
    return Status;
  }
  // Kept before the signal below, because the callback may run during SignalEvent, close the event
  // and clear this field.
  gPciEnumComplete.EnumCompleteEvent = Event;
  Status = gBS->RegisterProtocolNotify(&kEfiPciEnumerationCompleteProtocolGuid, Event,
                                       &gPciEnumComplete.EnumCompleteRegistration);
  if (EFI_ERROR(Status)) {
    // Without the notification a later installation goes unseen, but enumeration may already be
    // complete: the immediate signal below still finds that out.
    DEBUG((kDebugError, "SaDxe: PCI enumeration complete: RegisterProtocolNotify: %r\n", Status));
  }
  // The notification reports later installations only, so this signal catches a protocol that is
  // already installed. If there is none, the callback returns and leaves the event open for the
  // notification.
  EFI_STATUS SignalStatus = gBS->SignalEvent(Event);
  if (EFI_ERROR(SignalStatus)) {
    DEBUG((kDebugError, "SaDxe: PCI enumeration complete: SignalEvent: %r\n", SignalStatus));
    return SignalStatus;
  }
  // Still the result of RegisterProtocolNotify, so a failed registration is returned even when the
  // signal succeeded.
  return Status;
}

VOID EFIAPI SaPciEnumComplete(EFI_EVENT Event, VOID* Context) {
  (VOID) Context;
  VOID* Interface = nullptr;
  if (EFI_ERROR(
          gBS->LocateProtocol(&kEfiPciEnumerationCompleteProtocolGuid, nullptr, &Interface))) {
    return;
  }
  // Closing the event before the work starts keeps a later installation of the protocol from
  // running it a second time.
  CloseEnumCompleteEvent(Event);
  PcieEnumInit();
  RecordDeferralOrSaveRegisters();
  ApplyRegisterLocks();
  UpdateDmarTable();
}

EFI_STATUS PcieEnumInit(VOID) {
  if (DeferralRequested()) {
    WriteDeferralPort(nullptr, nullptr);
    // A requested deferral without a port falls through to the local link configuration, so the
    // outcome becomes kPcieLinkConfigurationDoneHere.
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

// Serves both as a direct call with a NULL event and as the ReadyToBoot callback. In the second
// case it closes its event, so that event cannot trigger another write.
VOID EFIAPI WriteDeferralPort(EFI_EVENT Event, VOID* Context) {
  (VOID) Context;
  if (gPciEnumComplete.DeferralPort == 0) {
    LookUpDeferralPort();
  }
  if (gPciEnumComplete.DeferralPort != 0) {
    IoWrite8(gPciEnumComplete.DeferralPort, kDeferralRequest);
  }
  if (Event != nullptr) {
    gBS->CloseEvent(Event);
    if (Event == gPciEnumComplete.ReadyToBootEvent) {
      gPciEnumComplete.ReadyToBootEvent = nullptr;
    }
  }
}

EFI_STATUS ApplyRegisterLocks(VOID) {
  const SaRegisterLockEntry& Entry = SaRegisterLockTable[0];
  // Entry 0 is applied only while it names the lock register: ReadHostBridgeByte reads that fixed
  // register, and for another offset the boot script would record the wrong value.
  if (Entry.Offset != kHostBridgeLockRegister) {
    return EFI_SUCCESS;
  }
  SetHostBridgeBits(Entry.Offset, static_cast<UINT8>(Entry.OrMask));
  // Read back after the write, so resume restores the whole byte as the hardware holds it and not
  // just the lock bit.
  UINT8 Locked = ReadHostBridgeByte();
  // The two records must keep this order: the first selects the configuration dword, the second
  // writes the byte in it.
  BootScriptIoWrite(EfiBootScriptWidthUint32, kPciConfigAddressPort,
                    PciCf8Address(0, 0, 0, Entry.Offset & kPciConfigDwordMask));
  BootScriptIoWrite(EfiBootScriptWidthUint8, PciPortDataPort(Entry.Offset), Locked);
  return EFI_SUCCESS;
}

UINT8 ReadHostBridgeByte(VOID) {
  return ReadHostBridgeRegisterByte(kHostBridgeLockRegister);
}
