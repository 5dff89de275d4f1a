#include "driver/pcie/s3_register_save.h"

#include "driver/pcie/peg_state.h"
#include "driver/platform/boot_script.h"
#include "driver/platform/sa_regs.h"

namespace {

VOID SavePamRegister(UINT32 Register) {
  UINT8 Value = HostBridgeRead8(Register);
  UINT64 Address = HostBridgeConfigAddress(Register);
  RecordMemWrite(EfiBootScriptWidthUint8, Address, Value);
}

}  // namespace

const PciRegisterItem kHostBridgeSaveList[kHostBridgeSaveListSize] = {
    {kHostBridgeDevice, kHostBridgeFunction, kHostBridgeDeviceEnable},
};

// Row order is replay order. The declared size must equal the number of rows: a larger one would
// add zeroed rows, which SavePciRegisterList would record as device 0, function 0, offset 0.
const PciRegisterItem kIgdSaveList[kIgdSaveListSize] = {
    {kIgdDevice, kIgdFunction, kIgdSwsci},        {kIgdDevice, kIgdFunction, kIgdOpRegionAddress},
    {kIgdDevice, kIgdFunction, kIgdGttMmAdrHigh}, {kIgdDevice, kIgdFunction, kIgdGttMmAdr},
    {kIgdDevice, kIgdFunction, kIgdGmAdrHigh},    {kIgdDevice, kIgdFunction, kIgdGmAdr},
    {kIgdDevice, kIgdFunction, kIgdIoBar},        {kIgdDevice, kIgdFunction, kPciCommand},
};

namespace {

VOID SaveBusNumbersAt(UINT64 Address) {
  RecordMemWrite(EfiBootScriptWidthUint32, Address, MmioRead32(Address));
}

}  // namespace

VOID SaveBusNumbers(UINT32 Bus, UINT32 Device, UINT32 Function) {
  SaveBusNumbersAt(PciConfigAddress(Bus, Device, Function, kPciBridgeBusNumbers));
}

VOID SavePegBusNumbers(const PegDeviceList& List) {
  for (UINT32 Index = List.Count; Index-- > 1;) {
    SaveBusNumbersAt(PegAddress(PegConfigBase(List.Entries[Index]), kPciBridgeBusNumbers));
  }
}

VOID SavePciRegisterList(const PciRegisterItem* List, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    const PciRegisterItem& Item = List[Index];
    UINT64 Address = PciConfigAddress(kSaBus, Item.Device, Item.Function, Item.Offset);
    UINT32 Value = MmioRead32(Address);
    RecordMemWrite(EfiBootScriptWidthUint32, Address, Value);
  }
}

VOID SaveHostBridgeRegisters(VOID) {
  SavePciRegisterList(kHostBridgeSaveList, kHostBridgeSaveListSize);
}

VOID SaveIgdAndPamRegisters(VOID) {
  // An absent function reads as all ones, and saving it would record meaningless writes. The PAM
  // registers belong to the host bridge and are saved either way.
  if (IgdRead16(kPciVendorId) != kPciVendorIdAbsent) {
    SavePciRegisterList(kIgdSaveList, kIgdSaveListSize);
  }
  for (UINT32 Index = 0; Index < kHostBridgePamCount; ++Index) {
    SavePamRegister(kHostBridgePam0 + Index);
  }
}

namespace {

VOID SaveDeviceControl(PEG_CAP_ADDRESS CapAddress, BOOLEAN EnableExtendedTags) {
  if (EnableExtendedTags && (PegRead32(CapAddress, kPciExpDevCap) & kPciExpDevCapExtTag) != 0) {
    UINT16 Control = PegRead16(CapAddress, kPciExpDevCtl);
    PegWrite16(CapAddress, kPciExpDevCtl, static_cast<UINT16>(Control | kPciExpDevCtlExtTag));
  }
  UINT64 Address = PegAddress(CapAddress, kPciExpDevCtl);
  RecordMemWrite(EfiBootScriptWidthUint16, Address, MmioRead16(Address));
}

}  // namespace

VOID SavePegDeviceControl(VOID) {
  for (UINT32 Port = 0; Port < kPegFunctionCount; ++Port) {
    const PegDeviceList& List = gPeg.DeviceTable[Port];
    if (List.Entries[0] == 0) {
      continue;
    }
    for (UINT32 Index = 0; Index < List.Count; ++Index) {
      SaveDeviceControl(List.Entries[Index], Index >= 1);
    }
  }
}
