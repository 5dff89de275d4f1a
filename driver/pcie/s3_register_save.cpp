#include "driver/pcie/s3_register_save.h"

#include "driver/pcie/peg_state.h"
#include "driver/platform/boot_script.h"
#include "driver/platform/pci_config.h"

namespace {

constexpr UINT16 kHostBridgeDeviceEnable = 0x54;

constexpr UINT8 kIgdDevice = 2;
constexpr UINT8 kIgdFunction = 0;
// PAM registers of the host bridge, saved byte by byte in ascending order.
constexpr UINT32 kPamFirstRegister = 0x80;
constexpr UINT32 kPamRegisterCount = 7;

constexpr UINT16 kIgdGttmmadrLow = 0x10;
constexpr UINT16 kIgdGttmmadrHigh = 0x14;
constexpr UINT16 kIgdGmadrLow = 0x18;
constexpr UINT16 kIgdGmadrHigh = 0x1C;
constexpr UINT16 kIgdIoBar = 0x20;
constexpr UINT16 kIgdCommand = 0x04;
constexpr UINT16 kIgdSwsci = 0xE8;
constexpr UINT16 kIgdAslStorage = 0xFC;

VOID SavePamRegister(UINT32 Register) {
  UINT8 Value = PciRead8(0, kHostBridgeDevice, kHostBridgeFunction, Register);
  BootScriptMemWrite(EfiBootScriptWidthUint8,
                     PciConfigAddress(0, kHostBridgeDevice, kHostBridgeFunction, Register), Value);
}

}  // namespace

const PciRegisterItem HostBridgeSaveList[kHostBridgeSaveListSize] = {
    {kHostBridgeDevice, kHostBridgeFunction, kHostBridgeDeviceEnable},
};

const PciRegisterItem IgdSaveList[kIgdSaveListSize] = {
    {kIgdDevice, kIgdFunction, kIgdSwsci},        {kIgdDevice, kIgdFunction, kIgdAslStorage},
    {kIgdDevice, kIgdFunction, kIgdGttmmadrHigh}, {kIgdDevice, kIgdFunction, kIgdGttmmadrLow},
    {kIgdDevice, kIgdFunction, kIgdGmadrHigh},    {kIgdDevice, kIgdFunction, kIgdGmadrLow},
    {kIgdDevice, kIgdFunction, kIgdIoBar},        {kIgdDevice, kIgdFunction, kIgdCommand},
};

VOID SavePciRegisterList(const PciRegisterItem* List, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    const PciRegisterItem& Item = List[Index];
    UINT64 Address = PciConfigAddress(0, Item.Device, Item.Function, Item.Offset);
    UINT32 Value = MmioRead32(Address);
    BootScriptMemWrite(EfiBootScriptWidthUint32, Address, Value);
  }
}

VOID SaveHostBridgeRegisters(VOID) {
  SavePciRegisterList(HostBridgeSaveList, kHostBridgeSaveListSize);
}

VOID SaveIgdAndPamRegisters(VOID) {
  if (PciRead16(0, kIgdDevice, kIgdFunction, kPciVendorIdOffset) != kPciVendorIdAbsent) {
    SavePciRegisterList(IgdSaveList, kIgdSaveListSize);
  }
  for (UINT32 Index = 0; Index < kPamRegisterCount; ++Index) {
    SavePamRegister(kPamFirstRegister + Index);
  }
}

namespace {

VOID SaveDeviceControl(PEG_CAP_ADDRESS CapAddress, BOOLEAN EnableExtendedTags) {
  if (EnableExtendedTags && (PegRead32(CapAddress, kPciExpDevCap) & kPciExpDevCapExtTag) != 0) {
    UINT16 Control = PegRead16(CapAddress, kPciExpDevCtl);
    PegWrite16(CapAddress, kPciExpDevCtl, static_cast<UINT16>(Control | kPciExpDevCtlExtTag));
  }
  BootScriptMemWrite(EfiBootScriptWidthUint16, PegAddress(CapAddress, kPciExpDevCtl),
                     PegRead16(CapAddress, kPciExpDevCtl));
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
