#include "driver/pcie/peg_links.h"

#include "driver/platform/boot_script.h"
#include "driver/platform/debug_log.h"

namespace {

struct RetrainList {
  UINT8 Count;
  UINT8 Index[kPegDeviceTableEntries];
};

BOOLEAN HasSlotClock(PEG_CAP_ADDRESS CapAddress) {
  return (PegRead16(CapAddress, kPciExpLinkStatus) & kPciExpLinkStatusSlotClock) != 0;
}

UINT8 PayloadSupported(PEG_CAP_ADDRESS CapAddress) {
  return static_cast<UINT8>(PegRead16(CapAddress, kPciExpDevCap) & kPciExpDevCapPayload);
}

UINT8 SecondaryBus(PEG_CAP_ADDRESS CapAddress) {
  return PegRead8(PegConfigBase(CapAddress), kPciBridgeSecondaryBus);
}

// Sets Link Control bits with a byte read-modify-write and records the same change for S3.
VOID SetLinkControlBits(PEG_CAP_ADDRESS CapAddress, UINT8 Bits) {
  UINT8 Control = PegRead8(CapAddress, kPciExpLinkControl);
  PegWrite8(CapAddress, kPciExpLinkControl, static_cast<UINT8>(Control | Bits));
  UINT64 Address = PegAddress(CapAddress, kPciExpLinkControl);
  LogBootScriptRecord(
      EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE, Address,
      BootScriptMemReadWrite(EfiBootScriptWidthUint8, Address, Bits, static_cast<UINT8>(~Bits)));
}

VOID SetCommonClock(UINT32 Port, UINT32 Index) {
  SetLinkControlBits(gPeg.DeviceTable[Port].Entries[Index],
                     static_cast<UINT8>(kPciExpLinkControlCommonClock));
  gPeg.CommonClockSet[Port] = 1;
  gPeg.Decisions[Port].Flags[Index] |= kPegEntryCommonClock;
}

// The link below the port at Upper reaches the functions on its secondary bus, which the table
// holds among the entries 1..Below-1. Common clock is set on both ends when the port and every
// one of those functions report the slot clock.
VOID ConfigureLinkClock(UINT32 Port, UINT32 Upper, UINT32 Below, RetrainList& Retrain) {
  const PegDeviceList& List = gPeg.DeviceTable[Port];
  PegRootPortDecisions& Decisions = gPeg.Decisions[Port];
  UINT8 Bus = SecondaryBus(List.Entries[Upper]);
  UINT32 Partners = 0;
  for (UINT32 Index = 1; Index < Below; ++Index) {
    if (PegEntryBus(List.Entries[Index]) != Bus) {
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
  Retrain.Index[Retrain.Count++] = static_cast<UINT8>(Upper);
  SetCommonClock(Port, Upper);
  for (UINT32 Index = 1; Index < Below; ++Index) {
    if (PegEntryBus(List.Entries[Index]) == Bus) {
      SetCommonClock(Port, Index);
    }
  }
}

VOID ConfigureRootLink(UINT32 Port, RetrainList& Retrain) {
  const PegDeviceList& List = gPeg.DeviceTable[Port];
  if (!HasSlotClock(List.Entries[0])) {
    gPeg.Decisions[Port].Clock[0] = kPegClockUpperNoSlotClock;
    return;
  }
  if (List.Count < 2) {
    gPeg.Decisions[Port].Clock[0] = kPegClockNoPartner;
    return;
  }
  ConfigureLinkClock(Port, 0, List.Count, Retrain);
}

// Walks the switch downstream ports in table order, narrowing the payload size to what every
// function supports on the way.
VOID ConfigureDownstreamLinks(UINT32 Port, UINT8& Mps, RetrainList& Retrain) {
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
    if ((PegRead8(Entry, kPciExpFlags) & kPciExpFlagsType) != kPciExpTypeDownstream) {
      continue;
    }
    if (PegRead8(PegConfigBase(Entry), kPciHeaderType) != kPciHeaderTypeBridge) {
      Decisions.Clock[Index] = kPegClockHeaderNotSingleBridge;
    } else if (!HasSlotClock(Entry)) {
      Decisions.Clock[Index] = kPegClockUpperNoSlotClock;
    } else if (Index < 2) {
      Decisions.Clock[Index] = kPegClockNoPartner;
    } else {
      ConfigureLinkClock(Port, Index, Index, Retrain);
    }
  }
}

// Link Training stays set while the link retrains. The wait is bounded: a link that never
// finishes training is logged and left as it is; the payload programming still follows.
VOID WaitForLinkTraining(UINT32 Port, UINT32 Index) {
  PEG_CAP_ADDRESS Waited = gPeg.DeviceTable[Port].Entries[Index];
  gPeg.Decisions[Port].Flags[Index] |= kPegEntryWaited;
  for (UINT32 Poll = 0; Poll < kPegRetrainPollLimit; ++Poll) {
    if ((PegRead16(Waited, kPciExpLinkStatus) & kPciExpLinkStatusTraining) == 0) {
      return;
    }
  }
  gPeg.Decisions[Port].Flags[Index] |= kPegEntryTrainingTimeout;
  DEBUG((kDebugError, "link below 0x%lx still training after %d reads: %r\n", PegConfigBase(Waited),
         kPegRetrainPollLimit, EFI_TIMEOUT));
}

VOID RetrainLinks(UINT32 Port, const RetrainList& Retrain) {
  if (Retrain.Count == 0) {
    return;
  }
  const PegDeviceList& List = gPeg.DeviceTable[Port];
  BOOLEAN RootLink = FALSE;
  for (UINT32 Item = 0; Item < Retrain.Count; ++Item) {
    if (Retrain.Index[Item] == 0) {
      RootLink = TRUE;
      continue;
    }
    SetLinkControlBits(List.Entries[Retrain.Index[Item]], kPciExpLinkControlRetrain);
    gPeg.Decisions[Port].Flags[Retrain.Index[Item]] |= kPegEntryRetrained;
  }
  UINT32 Waited = Retrain.Index[Retrain.Count - 1];
  if (RootLink) {
    SetLinkControlBits(List.Entries[0], kPciExpLinkControlRetrain);
    gPeg.Decisions[Port].Flags[0] |= kPegEntryRetrained;
    Waited = 0;
  }
  WaitForLinkTraining(Port, Waited);
  // S3 resume waits the same way; a script without room for the poll goes on without it.
  UINT64 Status = PegAddress(List.Entries[Waited], kPciExpLinkStatus);
  LogBootScriptRecord(EFI_BOOT_SCRIPT_MEM_POLL_OPCODE, Status,
                      BootScriptMemPoll(EfiBootScriptWidthUint16, Status, kPciExpLinkStatusTraining,
                                        0, kPegRetrainPollDuration, kPegRetrainPollLimit));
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
  RetrainList Retrain;
  Retrain.Count = 0;
  ConfigureRootLink(Port, Retrain);
  ConfigureDownstreamLinks(Port, Mps, Retrain);
  RetrainLinks(Port, Retrain);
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
