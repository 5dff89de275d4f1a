/*
 * Snapshots registers into the S3 boot script. Values are read at the time of the call, so the
 * save must run after the registers have their final contents; later changes are not replayed.
 */
#include "driver/pcie/s3_register_save.h"

#include "driver/platform/boot_script.h"
#include "driver/platform/sa_regs.h"

namespace {

VOID SavePamRegister(UINT32 Register) {
  UINT8 Value = HostBridgeRead8(Register);
  UINT64 Address = HostBridgeConfigAddress(Register);
  LogBootScriptRecord(EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, Address,
                      BootScriptMemWrite(EfiBootScriptWidthUint8, Address, Value));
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

VOID SavePciRegisterList(const PciRegisterItem* List, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    const PciRegisterItem& Item = List[Index];
    UINT64 Address = PciConfigAddress(kSaBus, Item.Device, Item.Function, Item.Offset);
    UINT32 Value = MmioRead32(Address);
    LogBootScriptRecord(EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, Address,
                        BootScriptMemWrite(EfiBootScriptWidthUint32, Address, Value));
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
