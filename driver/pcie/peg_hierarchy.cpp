#include "driver/pcie/peg_hierarchy.h"

namespace {

BOOLEAN IsBridgePort(UINT32 Port, UINT32 Index) {
  if (Index == 0) {
    return TRUE;
  }
  UINT8 Type = PegPortType(gPeg.DeviceTable[Port].Entries[Index]);
  return Type == kPciExpTypeUpstream || Type == kPciExpTypeDownstream;
}

}  // namespace

UINT8 PegPortType(PEG_CAP_ADDRESS CapAddress) {
  return static_cast<UINT8>(PegRead8(CapAddress, kPciExpFlags) & kPciExpFlagsType);
}

UINT8 PegSecondaryBus(PEG_CAP_ADDRESS CapAddress) {
  return PegRead8(PegConfigBase(CapAddress), kPciBridgeSecondaryBus);
}

BOOLEAN PegIsEndpoint(PEG_CAP_ADDRESS CapAddress) {
  UINT8 Type = PegPortType(CapAddress);
  return Type == kPciExpTypeEndpoint || Type == kPciExpTypeLegacyEndpoint;
}

BOOLEAN PegIsLinkUpper(UINT32 Port, UINT32 Index) {
  return Index == 0 || PegPortType(gPeg.DeviceTable[Port].Entries[Index]) == kPciExpTypeDownstream;
}

UINT32 FindPegParent(UINT32 Port, UINT32 Index) {
  const PegDeviceList& List = gPeg.DeviceTable[Port];
  UINT8 Bus = PegEntryBus(List.Entries[Index]);
  for (UINT32 Bridge = 0; Bridge < List.Count; ++Bridge) {
    if (Bridge != Index && IsBridgePort(Port, Bridge) &&
        PegSecondaryBus(List.Entries[Bridge]) == Bus) {
      return Bridge;
    }
  }
  return kPegNoEntry;
}

UINT32 FindPegLinkUpper(UINT32 Port, UINT32 Index) {
  if (PegIsLinkUpper(Port, Index)) {
    return kPegNoEntry;
  }
  UINT32 Parent = FindPegParent(Port, Index);
  return Parent != kPegNoEntry && PegIsLinkUpper(Port, Parent) ? Parent : kPegNoEntry;
}

BOOLEAN PegOnLinkBelow(UINT32 Port, UINT32 Upper, UINT32 Index) {
  const PegDeviceList& List = gPeg.DeviceTable[Port];
  return Index != 0 && Index != Upper &&
         PegEntryBus(List.Entries[Index]) == PegSecondaryBus(List.Entries[Upper]);
}
