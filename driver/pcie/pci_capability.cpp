#include "driver/pcie/pci_capability.h"

#include "driver/platform/debug_log.h"
#include "driver/platform/pci_config.h"
#include "driver/platform/pci_regs.h"

UINT8 FindPciCapability(UINT32 Bus, UINT32 Device, UINT32 Function, UINT8 CapabilityId) {
  UINT8 Pointer = PciRead8(Bus, Device, Function, kPciCapabilityPointer);
  if (Pointer == kPciCapabilityPointerAbsent) {
    return 0;
  }
  for (UINT32 Step = 0; Pointer != kPciCapabilityPointerNone; ++Step) {
    if (Step == kPciCapabilityMaxEntries) {
      DEBUG((kDebugWarn, "SaDxe: capability list of %d/%d/%d loops; walk ended\n",
             static_cast<INT32>(Bus), static_cast<INT32>(Device), static_cast<INT32>(Function)));
      return 0;
    }
    Pointer &= kPciCapabilityPointerMask;
    if (PciRead8(Bus, Device, Function, Pointer) == CapabilityId) {
      return Pointer;
    }
    Pointer = PciRead8(Bus, Device, Function, Pointer + kPciCapabilityNextOffset);
  }
  return 0;
}
