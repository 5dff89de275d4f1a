#include "driver/pcie/peg_ltr.h"

#include "driver/pcie/peg_hierarchy.h"
#include "driver/pcie/peg_override.h"
#include "driver/platform/boot_script.h"
#include "driver/platform/debug_log.h"
#include "driver/platform/pci_capability.h"
#include "driver/platform/pci_config.h"

namespace {

UINT32 LtrScale(UINT16 Latency) {
  return (Latency >> kLtrScaleShift) & kLtrScaleMask;
}

const PEG_POWER_MGMT& PowerMgmtOf(UINT32 Port) {
  return gPeg.Policy.PegPowerMgmt[Port];
}

// LtrAllowed gates LTR alone; OBFF depends only on the WAKE capability bit and the port's policy,
// so a function blocked from LTR can still get OBFF.
UINT16 LtrObffEnables(UINT32 DevCap2, UINT32 Port, BOOLEAN LtrAllowed) {
  UINT16 Enables = 0;
  if (LtrAllowed && (DevCap2 & kPciExpDevCap2Ltr) != 0 &&
      PowerMgmtOf(Port).LtrEnable == kPegFeatureEnabled) {
    Enables = kPciExpDevCtl2Ltr;
  }
  if ((DevCap2 & kPciExpDevCap2ObffWake) != 0 &&
      PowerMgmtOf(Port).ObffEnable == kPegFeatureEnabled) {
    Enables |= kPciExpDevCtl2ObffWake;
  }
  return Enables;
}

// new = (old AND Keep) OR Value, and the same change recorded for S3 resume.
VOID UpdateRegister16(UINT64 Address, UINT16 Value, UINT16 Keep) {
  UINT16 Old = MmioRead16(Address);
  MmioWrite16(Address, static_cast<UINT16>((Old & Keep) | Value));
  RecordMemReadWrite(EfiBootScriptWidthUint16, Address, Value, Keep);
}

VOID WriteDeviceControl2(UINT64 Address, UINT16 Enables) {
  UpdateRegister16(Address, Enables, kPciExpDevCtl2LtrObffKeep);
}

// Only the latency bits are written: the register's reserved bits 15:13 keep their value, also
// when the merged value carries the requirement bit of an override entry.
VOID WriteMaxLatency(UINT64 Address, UINT16 Latency) {
  UpdateRegister16(Address, static_cast<UINT16>(Latency & kPciLtrLatencyMask), kPciLtrLatencyKeep);
}

// Zero stays zero, so an accumulator with nothing gathered is not flagged as a valid latency.
UINT16 MarkValid(UINT16 Latency) {
  return Latency == 0 ? 0 : static_cast<UINT16>(Latency | kHostLatencyValid);
}

// What one function below a root port gets: its Device Control 2 enables and, when it takes
// them, its maximum latencies.
struct LtrPlan {
  UINT16 Enables;
  BOOLEAN Latencies;
  UINT16 Snoop;
  UINT16 NonSnoop;
  UINT32 LtrCapability;  // offset of the LTR extended capability, 0 = none
};
struct LtrPlans {
  LtrPlan Plan[kPegDeviceTableEntries];
};

// The function's override and its enables, with the accumulators as they stand when it is
// reached in table order: once an override value has been gathered the host reports the
// hierarchy's latency itself, so functions reached from then on do not get their own LTR
// mechanism enabled.
VOID PlanDeviceLtrObff(UINT32 Port, UINT32 Index, LtrPlan& Plan) {
  PEG_CAP_ADDRESS CapAddress = gPeg.DeviceTable[Port].Entries[Index];
  PEG_CAP_ADDRESS Base = PegConfigBase(CapAddress);
  UINT16& Flags = gPeg.Decisions[Port].Flags[Index];
  if (ApplyLtrOverride(Base)) {
    Flags |= kPegEntryLtrOverride;
  }
  BOOLEAN NothingGathered =
      gPeg.Policy.LtrOverrideSnoop == 0 && gPeg.Policy.LtrOverrideNonSnoop == 0;
  UINT32 DevCap2 = PegRead32(CapAddress, kPciExpDevCap2);
  BOOLEAN LtrWanted =
      (DevCap2 & kPciExpDevCap2Ltr) != 0 && PowerMgmtOf(Port).LtrEnable == kPegFeatureEnabled;
  if (LtrWanted && !NothingGathered) {
    Flags |= kPegEntryLtrBlocked;
  }
  Plan.Enables = LtrObffEnables(DevCap2, Port, NothingGathered);
  Plan.Latencies = FALSE;
  Plan.LtrCapability = LtrWanted ? FindExtendedCapability(Base, kPciExtCapIdLtr) : 0;
  if (Plan.LtrCapability != 0) {
    Plan.Latencies = TRUE;
    Plan.Snoop = gPeg.Policy.LtrOverrideSnoop;
    MergeLatency(&Plan.Snoop, PowerMgmtOf(Port).SnoopLatency);
    Plan.NonSnoop = gPeg.Policy.LtrOverrideNonSnoop;
    MergeLatency(&Plan.NonSnoop, PowerMgmtOf(Port).NonSnoopLatency);
  }
}

BOOLEAN PortHasLtr(UINT32 Port, UINT32 Index, const LtrPlans& Plans) {
  if (Index == 0) {
    PEG_CAP_ADDRESS Base = PegConfigBase(gPeg.DeviceTable[Port].Entries[0]);
    return (PegRead16(Base, kPegDevCtl2) & kPciExpDevCtl2Ltr) != 0;
  }
  return (Plans.Plan[Index].Enables & kPciExpDevCtl2Ltr) != 0;
}

// An LTR message travels up through every switch to the root port, and a port with LTR off
// does not take it: a function gets LTR only when the root port and every switch port on its
// path have it enabled. The nearest port without it is named for the report.
VOID KeepLtrToPath(UINT32 Port, UINT32 Index, LtrPlans& Plans) {
  LtrPlan& Plan = Plans.Plan[Index];
  if ((Plan.Enables & kPciExpDevCtl2Ltr) == 0) {
    return;
  }
  UINT32 Above = Index;
  do {
    Above = FindPegParent(Port, Above);
    if (Above == kPegNoEntry || !PortHasLtr(Port, Above, Plans)) {
      Plan.Enables &= static_cast<UINT16>(~kPciExpDevCtl2Ltr);
      gPeg.Decisions[Port].Flags[Index] |= kPegEntryLtrPathOff;
      gPeg.Decisions[Port].LtrPathBy[Index] = static_cast<UINT8>(Above);
      return;
    }
  } while (Above != 0);
}

VOID WriteDeviceLtrObff(UINT32 Port, UINT32 Index, const LtrPlan& Plan) {
  PEG_CAP_ADDRESS CapAddress = gPeg.DeviceTable[Port].Entries[Index];
  WriteDeviceControl2(PegAddress(CapAddress, kPciExpDevCtl2), Plan.Enables);
  if (Plan.Latencies) {
    PEG_CAP_ADDRESS Base = PegConfigBase(CapAddress);
    WriteMaxLatency(PegAddress(Base, Plan.LtrCapability + kPciLtrMaxSnoopLatency), Plan.Snoop);
    WriteMaxLatency(PegAddress(Base, Plan.LtrCapability + kPciLtrMaxNoSnoopLatency), Plan.NonSnoop);
  }
}

}  // namespace

// At most 1023 x 2^25, well within 64 bits.
UINT64 LtrLatencyNanoseconds(UINT16 Latency) {
  if (LtrScale(Latency) > kLtrScaleMax) {
    return 0;
  }
  // Each scale step multiplies by 32, a shift by 5: 0x0846 has value 70 and scale 2, so 70 << 10 =
  // 71680 ns. The cast comes first because large results do not fit in 32 bits.
  return static_cast<UINT64>(Latency & kLtrValueMask) << (kLtrScaleBitsPerStep * LtrScale(Latency));
}

VOID MergeLatency(UINT16* Acc, UINT16 Cand) {
  if (LtrScale(*Acc) > kLtrScaleMax || LtrScale(Cand) > kLtrScaleMax) {
    *Acc = Cand;
    return;
  }
  // Raw values do not sort by duration, hence the conversion: 0x8C01 is 32768 ns and replaces
  // 0x8846, 71680 ns, though it is the larger number. A tie keeps *Acc.
  UINT64 Current = LtrLatencyNanoseconds(*Acc);
  if (Current == 0 || Current > LtrLatencyNanoseconds(Cand)) {
    *Acc = Cand;
  }
}

BOOLEAN ApplyLtrOverride(PEG_CAP_ADDRESS Base) {
  if (gPeg.Policy.LtrOverrideTable == nullptr) {
    return FALSE;
  }
  const LTR_OVERRIDE_ENTRY* Entry =
      FindLtrOverride(gPeg.Policy.LtrOverrideTable, ReadFunctionIds(Base));
  if (Entry == nullptr) {
    return FALSE;
  }
  if ((Entry->SnoopLatency & kLtrRequirement) != 0) {
    MergeLatency(&gPeg.Policy.LtrOverrideSnoop, Entry->SnoopLatency);
  }
  if ((Entry->NonSnoopLatency & kLtrRequirement) != 0) {
    MergeLatency(&gPeg.Policy.LtrOverrideNonSnoop, Entry->NonSnoopLatency);
  }
  // TRUE means a table match, even when neither latency had its requirement bit and nothing was
  // merged.
  return TRUE;
}

VOID ProgramRootPortLtrObff(UINT32 Port) {
  PEG_CAP_ADDRESS Base = PegConfigBase(gPeg.DeviceTable[Port].Entries[0]);
  UINT32 DevCap2 = PegRead32(Base, kPegDevCap2);
  WriteDeviceControl2(PegAddress(Base, kPegDevCtl2), LtrObffEnables(DevCap2, Port, TRUE));
}

VOID ProgramPegLtrObff(UINT32 Port) {
  ProgramRootPortLtrObff(Port);
  LtrPlans Plans;
  const PegDeviceList& List = gPeg.DeviceTable[Port];
  for (UINT32 Index = 1; Index < List.Count; ++Index) {
    PlanDeviceLtrObff(Port, Index, Plans.Plan[Index]);
  }
  // A bridge's secondary bus is numbered above its own: reverse table order reaches every port
  // before the functions below it.
  for (UINT32 Index = List.Count; Index-- > 1;) {
    KeepLtrToPath(Port, Index, Plans);
    WriteDeviceLtrObff(Port, Index, Plans.Plan[Index]);
  }
}

VOID ProgramPegLtrOverride(VOID) {
  UINT64 MchBar = ReadMchBarBase();
  if (MchBar == 0) {
    // A block that does not decode has no host latency register: the write would be lost, or
    // land in memory at the stale base.
    DEBUG(
        (kDebugWarn, "MCHBAR not enabled; host latency register not written: %r\n", EFI_NOT_FOUND));
    return;
  }
  gPeg.Policy.LtrOverrideSnoop = MarkValid(gPeg.Policy.LtrOverrideSnoop);
  gPeg.Policy.LtrOverrideNonSnoop = MarkValid(gPeg.Policy.LtrOverrideNonSnoop);
  UINT32 Value = (static_cast<UINT32>(gPeg.Policy.LtrOverrideSnoop) << kHostLatencySnoopShift) |
                 gPeg.Policy.LtrOverrideNonSnoop;
  UINT64 Address = MchBar + kMchBarHostLatency;
  MmioWrite32(Address, Value);
  RecordMemReadWrite(EfiBootScriptWidthUint32, Address, Value, 0);
  gPeg.HostLatency = Value;
}
