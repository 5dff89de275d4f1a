#include "driver/pcie/peg_aspm.h"

#include "driver/pcie/peg_hierarchy.h"
#include "driver/pcie/peg_ltr.h"
#include "driver/pcie/peg_override.h"
#include "driver/platform/boot_script.h"

namespace {

// The support code has the same bit layout as the ASPM Control field, so callers can mask it and
// write it to Link Control without conversion.
UINT8 AspmSupport(UINT32 LinkCap) {
  return static_cast<UINT8>((LinkCap & kPciExpLinkCapAspm) >> kPciExpLinkCapAspmShift);
}

UINT32 Field(UINT32 Value, UINT32 Mask, UINT32 Shift) {
  return (Value & Mask) >> Shift;
}

// The exit latency of a link is the larger of its two ends' codes.
UINT32 LinkExitLatency(UINT32 RootLinkCap, UINT32 LinkCap, UINT32 Mask, UINT32 Shift) {
  UINT32 Root = Field(RootLinkCap, Mask, Shift);
  UINT32 Own = Field(LinkCap, Mask, Shift);
  return Root >= Own ? Root : Own;
}

VOID SetRootPortRegisterBits(PEG_CAP_ADDRESS Base, UINT32 Offset, UINT32 Or, UINT32 And) {
  UINT32 Value = PegRead32(Base, Offset);
  PegWrite32(Base, Offset, (Value & And) | Or);
  UINT64 Address = PegAddress(Base, Offset);
  RecordMemReadWrite(EfiBootScriptWidthUint32, Address, Or, And);
}

// Writes the ASPM Control field and records the low byte as the hardware took it.
VOID WriteAspmControl(PEG_CAP_ADDRESS CapAddress, UINT8 Aspm) {
  UINT16 Control = PegRead16(CapAddress, kPciExpLinkControl);
  PegWrite16(CapAddress, kPciExpLinkControl,
             static_cast<UINT16>((Control & ~kPciExpLinkControlAspm) | Aspm));
  UINT8 Taken = PegRead8(CapAddress, kPciExpLinkControl);
  UINT64 Address = PegAddress(CapAddress, kPciExpLinkControl);
  RecordMemWrite(EfiBootScriptWidthUint8, Address, Taken);
}

// With Automatic set the two codes are only placeholders that ProgramAspm replaces. DeviceMask is
// an upper limit: each function's own support narrows it further.
struct AspmChoice {
  BOOLEAN Automatic;
  UINT8 RootPortAspm;
  UINT8 DeviceMask;
};

AspmChoice ChooseAspm(UINT32 Port) {
  UINT8 L0s = gPeg.Policy.AspmL0s[Port];
  UINT8 RootL0s = (L0s & kPegAspmL0sRootPort) != 0 ? kPciExpAspmL0s : kPciExpAspmNone;
  UINT8 DeviceL0s = (L0s & kPegAspmL0sDevices) != 0 ? kPciExpAspmL0s : kPciExpAspmNone;
  AspmChoice Choice = {FALSE, kPciExpAspmNone, kPciExpAspmNone};
  gPeg.Decisions[Port].AspmReason = kPegAspmByPolicy;
  // Without common clock every mode ends here, the automatic ones included. The caller still
  // programs the returned zero codes, which clears ASPM Control.
  if (gPeg.CommonClockSet[Port] != 1) {
    gPeg.Decisions[Port].AspmReason = kPegAspmNoCommonClock;
    return Choice;
  }
  switch (gPeg.Policy.AspmMode[Port]) {
    case kPegAspmModeL0s:
      Choice.RootPortAspm = RootL0s;
      Choice.DeviceMask = DeviceL0s;
      break;
    case kPegAspmModeL1:
      Choice.RootPortAspm = kPciExpAspmL1;
      Choice.DeviceMask = kPciExpAspmL1;
      break;
    // With AspmL0s = 0x1, for example, the root port gets L1 and L0s while the functions below are
    // limited to L1.
    case kPegAspmModeL0sL1:
      Choice.RootPortAspm = static_cast<UINT8>(kPciExpAspmL1 | RootL0s);
      Choice.DeviceMask = static_cast<UINT8>(kPciExpAspmL1 | DeviceL0s);
      break;
    case kPegAspmModeAuto:
    case kPegAspmModeAutoAlt:
      Choice.Automatic = TRUE;
      break;
    default:  // mode 0 and modes this driver does not know
      break;
  }
  return Choice;
}

// The exit latency of one ASPM state, and the latency an endpoint accepts for it: 3-bit codes
// in Link Capabilities and Device Capabilities, given by their shifts.
constexpr UINT32 kLatencyCodeMask = 0x7;
struct ExitLatencyRule {
  UINT8 State;
  PegAspmReason Reason;
  UINT8 ExitShift;
  UINT8 AcceptableShift;
};
constexpr ExitLatencyRule kExitLatencyRules[] = {
    {kPciExpAspmL1, kPegAspmAutoL1Latency, kPciExpLinkCapL1ExitShift,
     kPciExpDevCapL1AcceptableShift},
    {kPciExpAspmL0s, kPegAspmAutoL0sLatency, kPciExpLinkCapL0sExitShift,
     kPciExpDevCapL0sAcceptableShift},
};
static_assert(kPciExpLinkCapL1Exit == kLatencyCodeMask << kPciExpLinkCapL1ExitShift &&
                  kPciExpLinkCapL0sExit == kLatencyCodeMask << kPciExpLinkCapL0sExitShift &&
                  kPciExpDevCapL1Acceptable == kLatencyCodeMask << kPciExpDevCapL1AcceptableShift &&
                  kPciExpDevCapL0sAcceptable == kLatencyCodeMask << kPciExpDevCapL0sAcceptableShift,
              "each latency is a 3-bit code");

// Drops from Aspm, L1 first, each state whose exit latency on the link is more than the
// endpoint accepts, naming the last one dropped in Reason; TRUE when it dropped one.
BOOLEAN DropSlowStates(UINT32 RootLinkCap, UINT32 LinkCap, UINT32 DevCap, UINT8& Aspm,
                       PegAspmReason& Reason) {
  BOOLEAN Dropped = FALSE;
  for (const ExitLatencyRule& Rule : kExitLatencyRules) {
    if ((Aspm & Rule.State) != 0 &&
        LinkExitLatency(RootLinkCap, LinkCap, kLatencyCodeMask << Rule.ExitShift, Rule.ExitShift) >
            Field(DevCap, kLatencyCodeMask << Rule.AcceptableShift, Rule.AcceptableShift)) {
      Aspm &= static_cast<UINT8>(~Rule.State);
      Reason = Rule.Reason;
      Dropped = TRUE;
    }
  }
  return Dropped;
}

// Ends the automatic computation: the hierarchy's result and what decided it.
UINT8 AutoResult(UINT32 Port, UINT8 Aspm, PegAspmReason Reason, UINT32 By) {
  gPeg.Decisions[Port].AspmReason = Reason;
  gPeg.Decisions[Port].AspmBy = static_cast<UINT8>(By);
  return Aspm;
}

// The ASPM code each entry is to get.
struct AspmTargets {
  UINT8 Aspm[kPegDeviceTableEntries];
};

// The root port gets RootPortAspm; a function gets only the states its own Link Capabilities
// lists, within DeviceMask.
VOID ChooseTargets(UINT32 Port, UINT8 RootPortAspm, UINT8 DeviceMask, AspmTargets& Targets) {
  const PegDeviceList& List = gPeg.DeviceTable[Port];
  Targets.Aspm[0] = RootPortAspm;
  for (UINT32 Index = 1; Index < List.Count; ++Index) {
    UINT8 Support = AspmSupport(PegRead16(List.Entries[Index], kPciExpLinkCap));
    Targets.Aspm[Index] = static_cast<UINT8>(Support & DeviceMask & kPciExpLinkControlAspm);
  }
}

// A link enters a state only when both of its ends support it: the states of the link below
// Upper are those its upper port and every function on its secondary bus list. A link whose
// training did not complete gets none.
VOID FindLinkAspm(UINT32 Port, UINT32 Upper) {
  const PegDeviceList& List = gPeg.DeviceTable[Port];
  PegRootPortDecisions& Decisions = gPeg.Decisions[Port];
  UINT8 Link = AspmSupport(PegRead16(List.Entries[Upper], kPciExpLinkCap));
  Decisions.LinkLacksL0s[Upper] = (Link & kPciExpAspmL0s) == 0 ? Upper : kPegNoEntry;
  Decisions.LinkLacksL1[Upper] = (Link & kPciExpAspmL1) == 0 ? Upper : kPegNoEntry;
  for (UINT32 Index = 1; Index < List.Count; ++Index) {
    if (!PegOnLinkBelow(Port, Upper, Index)) {
      continue;
    }
    UINT8 Support = AspmSupport(PegRead16(List.Entries[Index], kPciExpLinkCap));
    if ((Support & kPciExpAspmL0s) == 0 && Decisions.LinkLacksL0s[Upper] == kPegNoEntry) {
      Decisions.LinkLacksL0s[Upper] = static_cast<UINT8>(Index);
    }
    if ((Support & kPciExpAspmL1) == 0 && Decisions.LinkLacksL1[Upper] == kPegNoEntry) {
      Decisions.LinkLacksL1[Upper] = static_cast<UINT8>(Index);
    }
    Link &= Support;
  }
  if ((Decisions.Flags[Upper] & kPegEntryTrainingFailed) != 0) {
    Link = kPciExpAspmNone;
  }
  Decisions.LinkAspm[Upper] = Link;
}

VOID LimitEnd(UINT32 Port, UINT32 Upper, UINT32 Index, AspmTargets& Targets) {
  UINT8 Link = gPeg.Decisions[Port].LinkAspm[Upper];
  gPeg.Decisions[Port].AspmDropped[Index] = static_cast<UINT8>(Targets.Aspm[Index] & ~Link);
  gPeg.Decisions[Port].AspmLink[Index] = static_cast<UINT8>(Upper);
  Targets.Aspm[Index] &= Link;
}

VOID LimitToLinks(UINT32 Port, AspmTargets& Targets) {
  const PegDeviceList& List = gPeg.DeviceTable[Port];
  for (UINT32 Upper = 0; Upper < List.Count; ++Upper) {
    if (!PegIsLinkUpper(Port, Upper)) {
      continue;
    }
    FindLinkAspm(Port, Upper);
    BOOLEAN Partnered = FALSE;
    for (UINT32 Index = 1; Index < List.Count; ++Index) {
      if (PegOnLinkBelow(Port, Upper, Index)) {
        LimitEnd(Port, Upper, Index, Targets);
        Partnered = TRUE;
      }
    }
    // A port with nothing on its secondary bus has no link to limit it.
    if (Partnered) {
      LimitEnd(Port, Upper, Upper, Targets);
    }
  }
}

// ASPM L1 is enabled on the upstream end of a link before the downstream end, and disabled in
// the reverse order, so that neither end asks for L1 while its partner refuses it.
VOID WriteLink(UINT32 Port, UINT32 Upper, const AspmTargets& Targets, BOOLEAN* Written) {
  const PegDeviceList& List = gPeg.DeviceTable[Port];
  BOOLEAN UpperFirst = (Targets.Aspm[Upper] & kPciExpAspmL1) != 0;
  if (UpperFirst) {
    WriteAspmControl(List.Entries[Upper], Targets.Aspm[Upper]);
  }
  for (UINT32 Index = 1; Index < List.Count; ++Index) {
    if (PegOnLinkBelow(Port, Upper, Index)) {
      WriteAspmControl(List.Entries[Index], Targets.Aspm[Index]);
      Written[Index] = TRUE;
    }
  }
  if (!UpperFirst) {
    WriteAspmControl(List.Entries[Upper], Targets.Aspm[Upper]);
  }
  Written[Upper] = TRUE;
}

// The root port's link first, then the links below the switch downstream ports from the root
// port down (a port nearer the root port stands later in the table); a function on no link (on
// a switch's internal bus) last.
VOID WriteTargets(UINT32 Port, const AspmTargets& Targets) {
  const PegDeviceList& List = gPeg.DeviceTable[Port];
  BOOLEAN Written[kPegDeviceTableEntries] = {};
  WriteLink(Port, 0, Targets, Written);
  for (UINT32 Upper = List.Count; Upper-- > 1;) {
    if (PegIsLinkUpper(Port, Upper)) {
      WriteLink(Port, Upper, Targets, Written);
    }
  }
  for (UINT32 Index = 1; Index < List.Count; ++Index) {
    if (!Written[Index]) {
      WriteAspmControl(List.Entries[Index], Targets.Aspm[Index]);
    }
  }
}

}  // namespace

VOID PrepareRootPortAspm(UINT32 Port) {
  if (gPeg.Policy.AspmMode[Port] == kPegAspmModeOff || gPeg.CommonClockSet[Port] != 1) {
    return;
  }
  PEG_CAP_ADDRESS Base = PegConfigBase(gPeg.DeviceTable[Port].Entries[0]);
  SetRootPortRegisterBits(Base, kPegLinkCap, kPegLinkCapAspmBoth, ~kPegLinkCapAspmBoth);
  SetRootPortRegisterBits(Base, kPegLinkPowerControl, 0, ~kPegLinkPowerControlAspmHold);
  // The enable sits in the low half of the register: a 16-bit read-modify-write, recorded as the
  // 32-bit change it is.
  UINT16 Enable = PegRead16(Base, kPegPowerMgmtEnable);
  PegWrite16(Base, kPegPowerMgmtEnable, static_cast<UINT16>(Enable | kPegPowerMgmtEnableAspm));
  UINT64 Address = PegAddress(Base, kPegPowerMgmtEnable);
  RecordMemReadWrite(EfiBootScriptWidthUint32, Address, kPegPowerMgmtEnableAspm,
                     ~kPegPowerMgmtEnableAspm);
}

UINT8 ComputeAutoAspm(UINT32 Port) {
  const PegDeviceList& List = gPeg.DeviceTable[Port];
  UINT32 RootLinkCap = PegRead32(List.Entries[0], kPciExpLinkCap);
  UINT8 Aspm = AspmSupport(RootLinkCap);
  if (List.Count < 2) {
    return AutoResult(Port, Aspm, kPegAspmAutoRootPortOnly, 0);
  }
  PegAspmReason Reason = kPegAspmAutoAllSupported;
  UINT32 By = 0;
  for (UINT32 Index = 1; Index < List.Count; ++Index) {
    PEG_CAP_ADDRESS Entry = List.Entries[Index];
    UINT32 DevCap = PegRead32(Entry, kPciExpDevCap);
    UINT32 LinkCap = PegRead32(Entry, kPciExpLinkCap);
    UINT8 Support = AspmSupport(LinkCap);
    if (gPeg.Policy.AspmOverrideTable != nullptr) {
      const ASPM_OVERRIDE_ENTRY* Override =
          FindAspmOverride(gPeg.Policy.AspmOverrideTable, ReadFunctionIds(PegConfigBase(Entry)));
      if (Override != nullptr) {
        Support &= Override->AspmMask;
        gPeg.Decisions[Port].Flags[Index] |= kPegEntryAspmOverride;
      }
    }
    if (Aspm > Support) {
      Aspm = Support;
      Reason = kPegAspmAutoSupport;
      By = Index;
      if (Support == kPciExpAspmNone) {
        break;
      }
    }
    // L1 alone, without ASPM optionality compliance, is not a state the function must accept.
    if ((Aspm & kPciExpAspmL1) != 0 && (LinkCap & kPciExpLinkCapAspmOptionality) == 0 &&
        (Aspm & kPciExpAspmL0s) == 0) {
      Aspm = kPciExpAspmNone;
      Reason = kPegAspmAutoOptionality;
      By = Index;
      break;
    }
    // Only an endpoint states the latencies it accepts; in switch ports and bridges those
    // fields are reserved and read 0, which is no limit of theirs.
    if (PegIsEndpoint(Entry) && DropSlowStates(RootLinkCap, LinkCap, DevCap, Aspm, Reason)) {
      By = Index;
      if (Aspm == kPciExpAspmNone) {
        break;
      }
    }
  }
  return AutoResult(Port, Aspm, Reason, By);
}

VOID ProgramAspm(UINT32 Port, BOOLEAN Automatic, UINT8 RootPortAspm, UINT8 DeviceMask) {
  if (Automatic) {
    UINT8 Aspm = ComputeAutoAspm(Port);
    RootPortAspm = Aspm;
    DeviceMask = Aspm;
  }
  PegRootPortDecisions& Decisions = gPeg.Decisions[Port];
  Decisions.Automatic = Automatic;
  Decisions.RootPortAspm = RootPortAspm;
  Decisions.DeviceMask = DeviceMask;
  AspmTargets Targets;
  ChooseTargets(Port, RootPortAspm, DeviceMask, Targets);
  LimitToLinks(Port, Targets);
  WriteTargets(Port, Targets);
  ProgramPegLtrObff(Port);
}

VOID ConfigurePegPowerManagement(VOID) {
  for (UINT32 Port = 0; Port < kPegFunctionCount; ++Port) {
    // A zero first entry marks a root port that is not present.
    if (gPeg.DeviceTable[Port].Entries[0] == 0) {
      continue;
    }
    PrepareRootPortAspm(Port);
    AspmChoice Choice = ChooseAspm(Port);
    // Runs for mode 0 too, so ASPM left enabled earlier is cleared and LTR and OBFF are still
    // programmed.
    ProgramAspm(Port, Choice.Automatic, Choice.RootPortAspm, Choice.DeviceMask);
  }
  ProgramPegLtrOverride();
}
