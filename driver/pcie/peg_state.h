// Module state of the PCI Express link configuration below the PEG root ports: the link policy
// taken from the platform's inputs, the table of PCI Express functions below each root port, the
// per-root-port results the later steps depend on, and the decisions kept so that a report can
// say why each link got what it got.
#pragma once

#include "driver/core/policy.h"
#include "driver/platform/pci_config.h"
#include "driver/platform/sa_regs.h"
#include "driver/platform/uefi_base.h"

// Entries of one root port's list, the root port itself included.
constexpr UINTN kPegDeviceTableEntries = 192;

// A function's configuration-window offset: (bus << 20) | (device << 15) | (function << 12),
// plus the offset of its PCI Express capability.
typedef UINT64 PEG_CAP_ADDRESS;
constexpr PEG_CAP_ADDRESS kCapAddressBusShift = 20;
constexpr PEG_CAP_ADDRESS kCapAddressDeviceShift = 15;
constexpr PEG_CAP_ADDRESS kCapAddressFunctionShift = 12;
constexpr PEG_CAP_ADDRESS kCapAddressDeviceMask = 0x1F;
constexpr PEG_CAP_ADDRESS kCapAddressFunctionMask = 0x7;
constexpr PEG_CAP_ADDRESS kCapAddressConfigBaseMask = ~static_cast<PEG_CAP_ADDRESS>(0xFF);

struct PegDeviceList {
  UINT8 Count;  // valid entries, root port included; 0 = root port absent or not walked
  PEG_CAP_ADDRESS Entries[kPegDeviceTableEntries];
};

// The policy has one PcieConfig entry per PEG root port.
static_assert(kPcieConfigRootPorts == kPegFunctionCount, "one PcieConfig entry per root port");

constexpr UINT8 kPegFeatureEnabled = 1;  // the only value that enables LTR or OBFF
constexpr UINT8 kPegNoPayloadLimit = 0xFF;

struct PegLinkPolicy {
  UINT16 MaxPayloadLimit[kPegFunctionCount];  // 0xFF = none; else a Max_Payload_Size code
  UINT32 AspmMode[kPegFunctionCount];
  UINT8 AspmL0s[kPegFunctionCount];  // bit 0: root port; bit 1: the functions below
  PEG_POWER_MGMT PegPowerMgmt[kPegFunctionCount];
  const VOID* AspmOverrideTable;  // NULL or AspmOverrideEntry list, owned by the platform
  const VOID* LtrOverrideTable;   // NULL or LtrOverrideEntry list, owned by the platform
  UINT16 LtrOverrideSnoop;        // accumulators, LTR format, 0 = nothing gathered
  UINT16 LtrOverrideNonSnoop;
};

// ---- Decisions kept for reports ----

// Why a link (root port or switch downstream port, and the functions on its secondary bus) got
// common-clock configuration or not.
enum PegClockDecision : UINT8 {
  kPegClockNotALink = 0,           // the entry is not the upper end of a link examined
  kPegClockSet,                    // both ends report the slot clock
  kPegClockUpperNoSlotClock,       // the port itself does not report the slot clock
  kPegClockPartnerNoSlotClock,     // a function on the secondary bus does not (ClockPartner)
  kPegClockNoPartner,              // no PCI Express function on the secondary bus
  kPegClockHeaderNotSingleBridge,  // a downstream port whose header type byte is not 0x01
};

// What decided the ASPM setting of a root port's hierarchy.
enum PegAspmReason : UINT8 {
  kPegAspmByPolicy = 0,      // the mode table (modes 0-3 and unknown modes)
  kPegAspmNoCommonClock,     // CommonClockSet is not 1: everything gets 0
  kPegAspmAutoRootPortOnly,  // automatic, no function below the root port
  kPegAspmAutoAllSupported,  // automatic, nothing below limited the root port's support
  kPegAspmAutoSupport,       // AspmBy's ASPM support (after any override) limited it
  kPegAspmAutoOptionality,   // AspmBy supports only L1 without ASPM optionality compliance
  kPegAspmAutoL1Latency,     // AspmBy's L1 acceptable latency is below the L1 exit latency
  kPegAspmAutoL0sLatency,    // AspmBy's L0s acceptable latency is below the L0s exit latency
};

// Why the hierarchy's Max_Payload_Size is what it is.
constexpr UINT8 kPegPayloadByLimit = 0xFF;  // MaxPayloadLimit; otherwise the deciding entry

// Per-entry flags.
constexpr UINT16 kPegEntryCommonClock = 0x0001;      // common clock set on this function
constexpr UINT16 kPegEntryRetrained = 0x0002;        // retrain started on this port
constexpr UINT16 kPegEntryWaited = 0x0004;           // the wait for the end of training was on it
constexpr UINT16 kPegEntryLtrOverride = 0x0008;      // an LtrOverrideTable entry matched it
constexpr UINT16 kPegEntryAspmOverride = 0x0010;     // an AspmOverrideTable entry matched it
constexpr UINT16 kPegEntryLtrBlocked = 0x0020;       // LTR capable and allowed, but an override
                                                     // value had been gathered before it
constexpr UINT16 kPegEntryTrainingTimeout = 0x0040;  // its link never finished training after
                                                     // the retrain: common clock restored
constexpr UINT16 kPegEntryTrainingBusy = 0x0080;     // its link was still training before the
                                                     // retrain: left as it was
constexpr UINT16 kPegEntryLtrPathOff = 0x0100;       // LTR capable and allowed, but LtrPathBy on
                                                     // its path to the root port has LTR off
// A link whose training did not complete gets no ASPM.
constexpr UINT16 kPegEntryTrainingFailed = kPegEntryTrainingTimeout | kPegEntryTrainingBusy;

struct PegRootPortDecisions {
  BOOLEAN BusesBeyondWindow;  // the root port's buses lie beyond the window: not walked
  UINT8 PayloadCode;          // the Max_Payload_Size code programmed
  UINT8 PayloadBy;            // kPegPayloadByLimit or the entry whose capability set it
  BOOLEAN Automatic;          // AspmMode 4 or 5
  UINT8 RootPortAspm;         // the ASPM code given to the root port
  UINT8 DeviceMask;           // the mask applied to the functions below
  PegAspmReason AspmReason;
  UINT8 AspmBy;                                // entry named by the automatic reasons
  UINT8 Clock[kPegDeviceTableEntries];         // PegClockDecision per upper link end
  UINT8 ClockPartner[kPegDeviceTableEntries];  // the entry without slot clock
  UINT16 Flags[kPegDeviceTableEntries];
  // ASPM states are enabled on a link only where both ends support them. Per upper link end:
  // the states both ends support, and the first end lacking L0s and L1 (valid where a state was
  // dropped); per entry: the states the link rule took away from what it would have got.
  UINT8 LinkAspm[kPegDeviceTableEntries];
  UINT8 LinkLacksL0s[kPegDeviceTableEntries];
  UINT8 LinkLacksL1[kPegDeviceTableEntries];
  UINT8 AspmDropped[kPegDeviceTableEntries];
  UINT8 AspmLink[kPegDeviceTableEntries];   // the upper end of the link that limited the entry
  UINT8 LtrPathBy[kPegDeviceTableEntries];  // with kPegEntryLtrPathOff
};

struct PegState {
  PegLinkPolicy Policy;
  UINT8 BusNumberMask;
  PegDeviceList DeviceTable[kPegFunctionCount];
  UINT8 CommonClockSet[kPegFunctionCount];
  UINT32 HostLatency;  // the value written to MCHBAR + 0x5D30
  PegRootPortDecisions Decisions[kPegFunctionCount];
};

// The state is shared by the link-configuration steps in driver/pcie/; reports and tests read it
// through GetPegState.
extern PegState gPeg;
const PegState* GetPegState(VOID);

#if defined(SADXE_HOST_BUILD)
VOID ResetPegState(VOID);
#endif

// ---- Helpers over a table entry ----

// Window address of the register at Offset from CapAddress (a capability register), or from
// PegConfigBase(CapAddress) (a header register).
inline UINT64 PegAddress(PEG_CAP_ADDRESS CapAddress, UINT32 Offset) {
  return kPciExpressBaseAddress + CapAddress + Offset;
}
inline UINT8 PegRead8(PEG_CAP_ADDRESS CapAddress, UINT32 Offset) {
  return MmioRead8(PegAddress(CapAddress, Offset));
}
inline UINT16 PegRead16(PEG_CAP_ADDRESS CapAddress, UINT32 Offset) {
  return MmioRead16(PegAddress(CapAddress, Offset));
}
inline UINT32 PegRead32(PEG_CAP_ADDRESS CapAddress, UINT32 Offset) {
  return MmioRead32(PegAddress(CapAddress, Offset));
}
inline VOID PegWrite8(PEG_CAP_ADDRESS CapAddress, UINT32 Offset, UINT8 Value) {
  MmioWrite8(PegAddress(CapAddress, Offset), Value);
}
inline VOID PegWrite16(PEG_CAP_ADDRESS CapAddress, UINT32 Offset, UINT16 Value) {
  MmioWrite16(PegAddress(CapAddress, Offset), Value);
}
inline VOID PegWrite32(PEG_CAP_ADDRESS CapAddress, UINT32 Offset, UINT32 Value) {
  MmioWrite32(PegAddress(CapAddress, Offset), Value);
}
inline UINT8 PegEntryBus(PEG_CAP_ADDRESS CapAddress) {
  return static_cast<UINT8>((CapAddress >> kCapAddressBusShift) & gPeg.BusNumberMask);
}
inline UINT32 PegEntryDevice(PEG_CAP_ADDRESS CapAddress) {
  return static_cast<UINT32>((CapAddress >> kCapAddressDeviceShift) & kCapAddressDeviceMask);
}
inline UINT32 PegEntryFunction(PEG_CAP_ADDRESS CapAddress) {
  return static_cast<UINT32>((CapAddress >> kCapAddressFunctionShift) & kCapAddressFunctionMask);
}
inline PEG_CAP_ADDRESS PegConfigBase(PEG_CAP_ADDRESS CapAddress) {
  return CapAddress & kCapAddressConfigBaseMask;
}
inline PEG_CAP_ADDRESS PegCapAddressOf(UINT32 Bus, UINT32 Device, UINT32 Function, UINT8 Cap) {
  return (static_cast<PEG_CAP_ADDRESS>(Bus) << kCapAddressBusShift) |
         (static_cast<PEG_CAP_ADDRESS>(Device) << kCapAddressDeviceShift) |
         (static_cast<PEG_CAP_ADDRESS>(Function) << kCapAddressFunctionShift) | Cap;
}
