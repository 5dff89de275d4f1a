// The work done once PCI enumeration is complete: the choice between configuring the PCI
// Express links now or handing that job to the owner of the deferral port, the S3 save of the
// IGD and PAM registers, and the host bridge's register lock with its boot-script records.
#pragma once

#include "driver/platform/uefi_base.h"

// The value written to the deferral port to hand the link configuration over.
constexpr UINT8 kDeferralRequest = 0x00;
// DeferPcieInit value that asks for the hand-over.
constexpr UINT8 kDeferPcieInitRequested = 1;

// A host-bridge (0/0/0) register and the bits to set in it.
struct SaRegisterLockEntry {
  UINT32 Offset;
  UINT32 OrMask;  // only the low byte is applied
};
constexpr UINTN kSaRegisterLockTableSize = 1;
extern const SaRegisterLockEntry kSaRegisterLockTable[kSaRegisterLockTableSize];

// What the PCI-enumeration-complete work decided, for later steps and for reports.
enum PcieLinkConfigurationOutcome : UINT8 {
  kPcieLinkConfigurationPending = 0,  // enumeration not complete yet
  kPcieLinkConfigurationDoneHere,     // this driver ran the link configuration
  kPcieLinkConfigurationDeferred,     // handed to the owner of DeferralPort
};

struct PciEnumCompleteState {
  UINT16 DeferralPort;        // 0 = not read yet, or no port
  EFI_STATUS LinkWalkStatus;  // status of the PEG hierarchy walk; EFI_NOT_READY = not run
  PcieLinkConfigurationOutcome Outcome;
  EFI_EVENT EnumCompleteEvent;  // the armed notification, NULL once closed
  // ApplyRegisterLocks has run (a bit that did not stick, or a refused record, is logged there).
  BOOLEAN LockApplied;
};
// The state as reports and tests read it.
const PciEnumCompleteState* GetPciEnumCompleteState(VOID);

#if defined(SADXE_HOST_BUILD)
VOID ResetPciEnumCompleteState(VOID);
#endif

// Arms SaPciEnumComplete on the PCI-enumeration-complete protocol and signals it once, so that
// the callback runs at once when enumeration is already complete. The signal is given whenever
// the event exists, also when the notification could not be registered. Each failure is logged.
VOID ArmPciEnumCompleteCallback(VOID);

// Runs once enumeration is complete: link configuration or hand-over, IGD and PAM save, register
// lock, DMAR update. Returns at once while the protocol does not exist yet.
VOID EFIAPI SaPciEnumComplete(EFI_EVENT Event, VOID* Context);
// Looks up the deferral port while it is 0 (not read yet) and writes the hand-over byte to it;
// without a port nothing is written.
VOID WriteDeferralRequest(VOID);

// Sets the host-bridge lock bit through ports 0xCF8/0xCFC and records the two I/O writes that set
// it again on S3 resume. A lock bit that does not read back set is logged as an error; so is a
// refused record. Sets LockApplied.
VOID ApplyRegisterLocks(VOID);

// TRUE when the host-bridge lock bit reads set now.
BOOLEAN HostBridgeLocked(VOID);
