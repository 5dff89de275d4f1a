#include "driver/platform/pci_capability.h"

#include "driver/platform/debug_log.h"
#include "driver/platform/pci_config.h"
#include "driver/platform/pci_regs.h"

UINT8 FindPciCapability(UINT32 Bus, UINT32 Device, UINT32 Function, UINT8 CapabilityId) {
  UINT8 Pointer = PciRead8(Bus, Device, Function, kPciCapabilityPointer);
  // A function that does not answer reads all ones at the list's head. Further on, only a zero
  // pointer ends the list: the low two bits of every pointer are reserved, so a next pointer of
  // 0xFF names the capability at 0xFC.
  if (Pointer == kPciCapabilityPointerAbsent) {
    return 0;
  }
  for (UINT32 Step = 0; Step < kPciCapabilityMaxEntries; ++Step) {
    if (Pointer == kPciCapabilityPointerNone) {
      return 0;
    }
    Pointer &= kPciCapabilityPointerMask;
    if (PciRead8(Bus, Device, Function, Pointer + kPciCapabilityIdOffset) == CapabilityId) {
      return Pointer;
    }
    Pointer = PciRead8(Bus, Device, Function, Pointer + kPciCapabilityNextOffset);
  }
  DEBUG((kDebugWarn, "capability list of %d/%d/%d loops; walk ended: %r\n", static_cast<INT32>(Bus),
         static_cast<INT32>(Device), static_cast<INT32>(Function), EFI_NOT_FOUND));
  return 0;
}

UINT8 FindPcieCapability(UINT32 Bus, UINT32 Device, UINT32 Function) {
  if ((PciRead8(Bus, Device, Function, kPciStatus) & kPciStatusCapabilityList) == 0) {
    return 0;
  }
  return FindPciCapability(Bus, Device, Function, kPciCapabilityIdPciExpress);
}

namespace {

UINT16 WindowRead16(UINT64 Base, UINT32 Offset) {
  return MmioRead16(kPciExpressBaseAddress + Base + Offset);
}

}  // namespace

UINT32 FindExtendedCapability(UINT64 Base, UINT16 CapId) {
  UINT32 Offset = kPciExtCapStart;
  for (UINT32 Visited = 0; Visited < kPciExtCapMaxEntries; ++Visited) {
    UINT16 Id = WindowRead16(Base, Offset + kPciExtCapId);
    if (Id == CapId) {
      return Offset;
    }
    if (Id == kPciExtCapIdNone) {
      return 0;
    }
    // The low two bits of the next offset are reserved.
    Offset = (WindowRead16(Base, Offset + kPciExtCapNextWord) >> kPciExtCapNextShift) &
             kPciExtCapPointerMask;
    if (Offset == 0) {
      return 0;
    }
  }
  // Named by bus/device/function, as the legacy walk names its function.
  DEBUG((kDebugWarn, "extended capability list of %d/%d/%d loops; capability 0x%x: %r\n",
         static_cast<INT32>((Base >> kPciConfigBusShift) & kPciConfigBusMask),
         static_cast<INT32>((Base >> kPciConfigDeviceShift) & kPciConfigDeviceMask),
         static_cast<INT32>((Base >> kPciConfigFunctionShift) & kPciConfigFunctionMask), CapId,
         EFI_NOT_FOUND));
  return 0;
}
