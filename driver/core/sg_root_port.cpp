#include "driver/core/sg_root_port.h"

#include "driver/core/driver_state.h"
#include "driver/core/policy.h"
#include "driver/core/processor.h"
#include "driver/platform/base_lib.h"
#include "driver/platform/debug_log.h"
#include "driver/platform/sa_regs.h"

// Masked device IDs of the reference boards' chipsets (0/31/0 device ID AND 0xFFE0).
const ChipsetSeriesEntry kChipsetSeriesTable[kChipsetSeriesTableSize] = {
    {0x5A40, kChipsetSeries1},
    {0x5A60, kChipsetSeries1},
    {0x5B40, kChipsetSeries2},
    {0x5B60, kChipsetSeries2},
};

// Indexed by RootPortNumber / 4, so the rows must stay in steps of four by FirstRootPort, not in
// device order: device 27 comes last because it holds ports 16 to 23.
const RootPortGroup kRootPortGroupTable[kRootPortGroupCount] = {
    {28, 0x80, 0}, {28, 0x81, 4}, {29, 0x82, 8}, {29, 0x83, 12}, {27, 0x84, 16}, {27, 0x85, 20},
};

namespace {
SgRootPortState mSgRootPort = {kSgRootPortNone, kSgRootPortNone, kChipsetSeriesUnknown};
}  // namespace

const SgRootPortState* GetSgRootPortState(VOID) {
  return &mSgRootPort;
}

#if defined(SADXE_HOST_BUILD)
VOID ResetSgRootPortState(VOID) {
  mSgRootPort.SgRootPortDevice = kSgRootPortNone;
  mSgRootPort.SgRootPortFunction = kSgRootPortNone;
  mSgRootPort.ChipsetSeries = kChipsetSeriesUnknown;
}
#endif

namespace {

UINT8 LookUpChipsetSeries(UINT16 MaskedDeviceId) {
  for (UINTN Index = 0; Index < kChipsetSeriesTableSize; ++Index) {
    if (kChipsetSeriesTable[Index].MaskedDeviceId == MaskedDeviceId) {
      return kChipsetSeriesTable[Index].Series;
    }
  }
  return kChipsetSeriesUnknown;
}

UINTN RootPortLimit(VOID) {
  return GetChipsetSeries() == kChipsetSeries2 ? kRootPortLimitSeries2 : kRootPortLimitDefault;
}

VOID SetSgRootPort(UINT8 Device, UINT8 Function) {
  mSgRootPort.SgRootPortDevice = Device;
  mSgRootPort.SgRootPortFunction = Function;
}

}  // namespace

UINT8 GetChipsetSeries(VOID) {
  if (mSgRootPort.ChipsetSeries != kChipsetSeriesUnknown) {
    return mSgRootPort.ChipsetSeries;
  }
  UINT16 DeviceId = PciRead16(kSaBus, kChipsetLpcDevice, kChipsetLpcFunction, kPciDeviceId);
  mSgRootPort.ChipsetSeries = LookUpChipsetSeries(DeviceId & kChipsetDeviceIdMask);
  return mSgRootPort.ChipsetSeries;
}

EFI_STATUS GetRootPortDevFn(UINTN RootPortNumber, UINTN* Device, UINTN* Function) {
  // The limit also keeps the table index in range: the highest number accepted, 23, gives row 5,
  // the last one.
  if (Device == nullptr || Function == nullptr || RootPortNumber >= RootPortLimit()) {
    return EFI_INVALID_PARAMETER;
  }
  const RootPortGroup& Group = kRootPortGroupTable[RootPortNumber / kRootPortsPerGroup];
  // Port 6, for example, falls in row 1 (device 28, port ID 0x81, first port 4); the shift is 4 *
  // (6 - 4) = 8, so its function is in bits 10:8 of the map.
  UINT32 FunctionMap = MmioRead32(ChipsetPrivateRegisterAddress(Group.SidebandPortId, 0));
  UINT32 Shift =
      kRootPortFunctionFieldBits * static_cast<UINT32>(RootPortNumber - Group.FirstRootPort);
  *Device = Group.Device;
  *Function = (FunctionMap >> Shift) & kRootPortFunctionMask;
  return EFI_SUCCESS;
}

VOID SelectSgRootPort(VOID) {
  if (IsPegProcessor(gSaCore.CpuFamilyModel)) {
    SetSgRootPort(kPegDevice, kPegRootPortFunction);
    return;
  }
  // Without the SaDataHob there is no root-port number to look up.
  if (gSaCore.SaDataHob == nullptr) {
    SetSgRootPort(kSgRootPortNone, kSgRootPortNone);
    return;
  }
  UINT8 RootPortNumber = ReadByteAt(gSaCore.SaDataHob, kSaDataHobSgRootPortNumber);
  UINTN Device = 0;
  UINTN Function = 0;
  EFI_STATUS Status = GetRootPortDevFn(RootPortNumber, &Device, &Function);
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugWarn, "SG root port %u unknown to the chipset: %r\n", RootPortNumber, Status));
    SetSgRootPort(kSgRootPortNone, kSgRootPortNone);
    return;
  }
  SetSgRootPort(static_cast<UINT8>(Device), static_cast<UINT8>(Function));
}

BOOLEAN SgRootPortPresent(VOID) {
  return mSgRootPort.SgRootPortDevice != kSgRootPortNone &&
         mSgRootPort.SgRootPortFunction != kSgRootPortNone;
}
