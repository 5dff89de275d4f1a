#include "driver/pcie/peg_links.h"

#include "driver/pcie/peg_hierarchy.h"
#include "driver/platform/boot_script.h"
#include "driver/platform/debug_log.h"
#include "driver/platform/uefi_globals.h"

namespace {

// The links of one root port chosen for common clock, in the order they were chosen (the root
// port's own link first). The lower ends of the link below Upper[n] are the entries
// 1..Below[n]-1 on Upper[n]'s secondary bus.
struct LinkList {
  UINT8 Count;
  UINT8 Upper[kPegDeviceTableEntries];
  UINT8 Below[kPegDeviceTableEntries];
};

// Link Control of every entry before common clock was set, to restore a link that does not
// finish training.
struct PreviousControl {
  UINT8 Value[kPegDeviceTableEntries];
};

BOOLEAN HasSlotClock(PEG_CAP_ADDRESS CapAddress) {
  return (PegRead16(CapAddress, kPciExpLinkStatus) & kPciExpLinkStatusSlotClock) != 0;
}

UINT8 PayloadSupported(PEG_CAP_ADDRESS CapAddress) {
  return static_cast<UINT8>(PegRead16(CapAddress, kPciExpDevCap) & kPciExpDevCapPayload);
}

PEG_CAP_ADDRESS EntryOf(UINT32 Port, UINT32 Index) {
  return gPeg.DeviceTable[Port].Entries[Index];
}

BOOLEAN LinkFailed(UINT32 Port, UINT32 Upper) {
  return (gPeg.Decisions[Port].Flags[Upper] & kPegEntryTrainingFailed) != 0;
}

// A cursor over the ends of one link: its upper port first, then the lower ends in table
// order. Cursor starts at 0; returns the next end's entry, or kPegNoLinkEnd after the last.
constexpr UINT32 kPegNoLinkEnd = 0xFFFFFFFF;

UINT32 NextLinkEnd(UINT32 Port, const LinkList& Links, UINT32 Link, UINT32& Cursor) {
  UINT32 Upper = Links.Upper[Link];
  if (Cursor == 0) {
    Cursor = 1;
    return Upper;
  }
  for (; Cursor < Links.Below[Link]; ++Cursor) {
    if (PegOnLinkBelow(Port, Upper, Cursor)) {
      return Cursor++;
    }
  }
  return kPegNoLinkEnd;
}

VOID RecordLinkControlBits(PEG_CAP_ADDRESS CapAddress, UINT8 Bits) {
  UINT64 Address = PegAddress(CapAddress, kPciExpLinkControl);
  RecordMemReadWrite(EfiBootScriptWidthUint8, Address, Bits, static_cast<UINT8>(~Bits));
}

VOID SetLinkControlBits(PEG_CAP_ADDRESS CapAddress, UINT8 Bits) {
  UINT8 Control = PegRead8(CapAddress, kPciExpLinkControl);
  PegWrite8(CapAddress, kPciExpLinkControl, static_cast<UINT8>(Control | Bits));
}

// S3 resume waits for Link Training to clear the same way; a script without room for the poll
// goes on without it.
VOID RecordTrainingPoll(PEG_CAP_ADDRESS CapAddress) {
  UINT64 Status = PegAddress(CapAddress, kPciExpLinkStatus);
  LogBootScriptRecord(EFI_BOOT_SCRIPT_MEM_POLL_OPCODE, Status,
                      BootScriptMemPoll(EfiBootScriptWidthUint16, Status, kPciExpLinkStatusTraining,
                                        0, kPegRetrainPollDuration, kPegRetrainPollLimit));
}

// Link Training stays set while a link trains. The wait is bounded in time, not in reads: a
// read takes as long as the hardware needs to answer it.
BOOLEAN WaitForTrainingEnd(PEG_CAP_ADDRESS CapAddress) {
  for (UINT32 Waited = 0;; Waited += kPegTrainingPollUs) {
    if ((PegRead16(CapAddress, kPciExpLinkStatus) & kPciExpLinkStatusTraining) == 0) {
      return TRUE;
    }
    if (Waited >= kPegTrainingTimeoutUs) {
      return FALSE;
    }
    gBS->Stall(kPegTrainingPollUs);
  }
}

VOID LogTrainingTimeout(PEG_CAP_ADDRESS CapAddress, const CHAR8* When) {
  DEBUG((kDebugError,
         "link below %d/%d/%d still training %d us %a; clock mode kept, ASPM off: %r\n",
         PegEntryBus(CapAddress), PegEntryDevice(CapAddress), PegEntryFunction(CapAddress),
         kPegTrainingTimeoutUs, When, EFI_TIMEOUT));
}

// The link below the port at Upper reaches the functions on its secondary bus, which the table
// holds among the entries 1..Below-1. It is chosen for common clock when the port and every one
// of those functions report the slot clock.
VOID ChooseLinkClock(UINT32 Port, UINT32 Upper, UINT32 Below, LinkList& Links) {
  const PegDeviceList& List = gPeg.DeviceTable[Port];
  PegRootPortDecisions& Decisions = gPeg.Decisions[Port];
  UINT32 Partners = 0;
  for (UINT32 Index = 1; Index < Below; ++Index) {
    if (!PegOnLinkBelow(Port, Upper, Index)) {
      continue;
    }
    if (!HasSlotClock(List.Entries[Index])) {
      Decisions.Clock[Upper] = kPegClockPartnerNoSlotClock;
      Decisions.ClockPartner[Upper] = static_cast<UINT8>(Index);
      return;
    }
    ++Partners;
  }
  if (Partners == 0) {
    Decisions.Clock[Upper] = kPegClockNoPartner;
    return;
  }
  Decisions.Clock[Upper] = kPegClockSet;
  Links.Upper[Links.Count] = static_cast<UINT8>(Upper);
  Links.Below[Links.Count] = static_cast<UINT8>(Below);
  ++Links.Count;
}

VOID ChooseRootLink(UINT32 Port, LinkList& Links) {
  const PegDeviceList& List = gPeg.DeviceTable[Port];
  if (!HasSlotClock(List.Entries[0])) {
    gPeg.Decisions[Port].Clock[0] = kPegClockUpperNoSlotClock;
    return;
  }
  if (List.Count < 2) {
    gPeg.Decisions[Port].Clock[0] = kPegClockNoPartner;
    return;
  }
  ChooseLinkClock(Port, 0, List.Count, Links);
}

// Walks the switch downstream ports in table order, narrowing the payload size to what every
// function supports on the way.
VOID ChooseDownstreamLinks(UINT32 Port, UINT8& Mps, LinkList& Links) {
  const PegDeviceList& List = gPeg.DeviceTable[Port];
  PegRootPortDecisions& Decisions = gPeg.Decisions[Port];
  for (UINT32 Index = 1; Index < List.Count; ++Index) {
    PEG_CAP_ADDRESS Entry = List.Entries[Index];
    UINT8 Supported = PayloadSupported(Entry);
    if (Supported < Mps) {
      Mps = Supported;
      Decisions.PayloadBy = static_cast<UINT8>(Index);
    }
    // A downstream port qualifies only with a single-function type 1 header, its own slot
    // clock, and functions below it (which stand before it in the table).
    if (PegPortType(Entry) != kPciExpTypeDownstream) {
      continue;
    }
    if (PegRead8(PegConfigBase(Entry), kPciHeaderType) != kPciHeaderTypeBridge) {
      Decisions.Clock[Index] = kPegClockHeaderNotSingleBridge;
    } else if (!HasSlotClock(Entry)) {
      Decisions.Clock[Index] = kPegClockUpperNoSlotClock;
    } else if (Index < 2) {
      Decisions.Clock[Index] = kPegClockNoPartner;
    } else {
      ChooseLinkClock(Port, Index, Index, Links);
    }
  }
}

// The retrain order: the links below the switch downstream ports first, the root port's own
// link (always the first chosen) last, as retraining it takes the switch, and the ports behind
// it, out of reach until it has trained. The waits go the other way round, root port first.
// Returns the link at position Step (below Links.Count) of that order.
UINT32 RetrainOrderLink(const LinkList& Links, UINT32 Step, BOOLEAN RootFirst) {
  BOOLEAN RootLink = Links.Upper[0] == 0;
  if (!RootLink || RootFirst) {
    return Step;
  }
  return Step + 1 < Links.Count ? Step + 1 : 0;
}

// Setting Retrain Link while the link still trains is not a new training: a link still busy
// from an earlier training is left in its clock mode. The others get common clock on both ends.
VOID SetLinkClocks(UINT32 Port, const LinkList& Links, PreviousControl& Previous) {
  for (UINT32 Link = 0; Link < Links.Count; ++Link) {
    UINT32 Upper = Links.Upper[Link];
    if (!WaitForTrainingEnd(EntryOf(Port, Upper))) {
      gPeg.Decisions[Port].Flags[Upper] |= kPegEntryTrainingBusy;
      LogTrainingTimeout(EntryOf(Port, Upper), "before its retrain");
      continue;
    }
    UINT32 Cursor = 0;
    for (UINT32 Index; (Index = NextLinkEnd(Port, Links, Link, Cursor)) != kPegNoLinkEnd;) {
      Previous.Value[Index] = PegRead8(EntryOf(Port, Index), kPciExpLinkControl);
      SetLinkControlBits(EntryOf(Port, Index), static_cast<UINT8>(kPciExpLinkControlCommonClock));
    }
  }
}

VOID StartRetraining(UINT32 Port, const LinkList& Links) {
  for (UINT32 Step = 0; Step < Links.Count; ++Step) {
    UINT32 Upper = Links.Upper[RetrainOrderLink(Links, Step, FALSE)];
    if (!LinkFailed(Port, Upper)) {
      SetLinkControlBits(EntryOf(Port, Upper), kPciExpLinkControlRetrain);
      gPeg.Decisions[Port].Flags[Upper] |= kPegEntryRetrained;
    }
  }
}

// A link that does not finish training goes back to the clock mode it had: the common-clock
// setting it was given is not one it reached.
VOID RestoreLinkClock(UINT32 Port, const LinkList& Links, UINT32 Link,
                      const PreviousControl& Previous) {
  UINT32 Cursor = 0;
  for (UINT32 Index; (Index = NextLinkEnd(Port, Links, Link, Cursor)) != kPegNoLinkEnd;) {
    UINT8 Control = PegRead8(EntryOf(Port, Index), kPciExpLinkControl);
    UINT8 Clock = Previous.Value[Index] & kPciExpLinkControlCommonClock;
    PegWrite8(EntryOf(Port, Index), kPciExpLinkControl,
              static_cast<UINT8>((Control & ~kPciExpLinkControlCommonClock) | Clock));
  }
}

// The root port's link first: the links behind it are reached through it.
VOID WaitForRetrainedLinks(UINT32 Port, const LinkList& Links, const PreviousControl& Previous) {
  for (UINT32 Step = 0; Step < Links.Count; ++Step) {
    UINT32 Link = RetrainOrderLink(Links, Step, TRUE);
    UINT32 Upper = Links.Upper[Link];
    if (LinkFailed(Port, Upper)) {
      continue;
    }
    gPeg.Decisions[Port].Flags[Upper] |= kPegEntryWaited;
    if (!WaitForTrainingEnd(EntryOf(Port, Upper))) {
      gPeg.Decisions[Port].Flags[Upper] |= kPegEntryTrainingTimeout;
      LogTrainingTimeout(EntryOf(Port, Upper), "after its retrain");
      RestoreLinkClock(Port, Links, Link, Previous);
    }
  }
}

// The boot script gets what the links reached, in the order it was done: the common-clock
// settings, then per link a wait for any training in progress and the retrain, then the waits
// for the retrained links.
VOID RecordTrainedLinks(UINT32 Port, const LinkList& Links) {
  for (UINT32 Link = 0; Link < Links.Count; ++Link) {
    if (LinkFailed(Port, Links.Upper[Link])) {
      continue;
    }
    UINT32 Cursor = 0;
    for (UINT32 Index; (Index = NextLinkEnd(Port, Links, Link, Cursor)) != kPegNoLinkEnd;) {
      RecordLinkControlBits(EntryOf(Port, Index),
                            static_cast<UINT8>(kPciExpLinkControlCommonClock));
      gPeg.Decisions[Port].Flags[Index] |= kPegEntryCommonClock;
    }
    gPeg.CommonClockSet[Port] = 1;
  }
  // The retrains in the order they were started, then the waits in the order they were done.
  for (UINT32 Step = 0; Step < 2 * Links.Count; ++Step) {
    BOOLEAN Retrain = Step < Links.Count;
    UINT32 Upper = Links.Upper[RetrainOrderLink(Links, Step % Links.Count, !Retrain)];
    if (LinkFailed(Port, Upper)) {
      continue;
    }
    RecordTrainingPoll(EntryOf(Port, Upper));
    if (Retrain) {
      RecordLinkControlBits(EntryOf(Port, Upper), kPciExpLinkControlRetrain);
    }
  }
}

VOID ProgramPayload(UINT32 Port, UINT8 Mps) {
  const PegDeviceList& List = gPeg.DeviceTable[Port];
  for (UINT32 Index = 0; Index < List.Count; ++Index) {
    UINT16 Control = PegRead16(List.Entries[Index], kPciExpDevCtl);
    Control = static_cast<UINT16>((Control & ~kPciExpDevCtlPayload) |
                                  (static_cast<UINT16>(Mps) << kPciExpDevCtlPayloadShift));
    PegWrite16(List.Entries[Index], kPciExpDevCtl, Control);
  }
  gPeg.Decisions[Port].PayloadCode = Mps;
}

VOID SetupRootPortLinks(UINT32 Port) {
  PegRootPortDecisions& Decisions = gPeg.Decisions[Port];
  UINT8 Mps = PayloadSupported(gPeg.DeviceTable[Port].Entries[0]);
  Decisions.PayloadBy = 0;
  UINT16 Limit = gPeg.Policy.MaxPayloadLimit[Port];
  if (Limit != kPegNoPayloadLimit && (Limit & kPciExpPayloadCodeMask) < Mps) {
    Mps = static_cast<UINT8>(Limit & kPciExpPayloadCodeMask);
    Decisions.PayloadBy = kPegPayloadByLimit;
  }
  gPeg.CommonClockSet[Port] = 0;
  LinkList Links;
  Links.Count = 0;
  ChooseRootLink(Port, Links);
  ChooseDownstreamLinks(Port, Mps, Links);
  PreviousControl Previous;
  SetLinkClocks(Port, Links, Previous);
  StartRetraining(Port, Links);
  WaitForRetrainedLinks(Port, Links, Previous);
  RecordTrainedLinks(Port, Links);
  ProgramPayload(Port, Mps);
}

}  // namespace

VOID SetupPegLinks(VOID) {
  for (UINT32 Port = 0; Port < kPegFunctionCount; ++Port) {
    if (gPeg.DeviceTable[Port].Entries[0] != 0) {
      SetupRootPortLinks(Port);
    }
  }
}
