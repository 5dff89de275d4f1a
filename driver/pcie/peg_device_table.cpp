#include "driver/pcie/peg_device_table.h"

#include "driver/pcie/s3_register_save.h"
#include "driver/platform/debug_log.h"
#include "driver/platform/pci_capability.h"
#include "driver/platform/pci_config.h"

namespace {

BOOLEAN FunctionPresent(UINT32 Bus, UINT32 Device, UINT32 Function) {
  return PciRead16(Bus, Device, Function, kPciVendorId) != kPciVendorIdAbsent;
}

// A bridge's secondary and subordinate buses lie within the buses the configuration window
// decodes (0 to BusNumberMask). Beyond them no configuration request reaches a function: a
// bridge claiming such buses is passed over, its buses neither walked nor written.
BOOLEAN BusesInWindow(UINT32 Bus, UINT32 Device, UINT32 Function) {
  UINT8 Secondary = PciRead8(Bus, Device, Function, kPciBridgeSecondaryBus);
  UINT8 Subordinate = PciRead8(Bus, Device, Function, kPciBridgeSubordinateBus);
  if (Secondary <= gPeg.BusNumberMask && Subordinate <= gPeg.BusNumberMask) {
    return TRUE;
  }
  DEBUG((kDebugWarn,
         "bridge %d/%d/%d claims buses %d..%d, beyond the configuration window's buses 0..%d "
         "(0x%lx); passed over: %r\n",
         Bus, Device, Function, Secondary, Subordinate, gPeg.BusNumberMask, kPciExpressBaseAddress,
         EFI_UNSUPPORTED));
  return FALSE;
}

BOOLEAN IsBridge(UINT32 Bus, UINT32 Device, UINT32 Function) {
  UINT8 HeaderType = PciRead8(Bus, Device, Function, kPciHeaderType);
  return (HeaderType & kPciHeaderTypeLayoutMask) == kPciHeaderTypeBridge;
}

// Appends the PCI Express functions of one device. Every function number is probed: the
// multi-function bit of the header is not trusted.
EFI_STATUS AddDevice(PegDeviceList& List, UINT32 Bus, UINT32 Device) {
  for (UINT32 Function = 0; Function < kPciFunctionsPerDevice; ++Function) {
    if (!FunctionPresent(Bus, Device, Function)) {
      continue;
    }
    UINT8 Cap = FindPcieCapability(Bus, Device, Function);
    if (Cap == 0) {
      continue;
    }
    if (IsBridge(Bus, Device, Function) && !BusesInWindow(Bus, Device, Function)) {
      continue;
    }
    if (List.Count >= kPegDeviceTableEntries) {
      DEBUG((kDebugError,
             "more than %d PCI Express functions below a PEG root port (%d/%d/%d): %r\n",
             static_cast<UINT32>(kPegDeviceTableEntries - 1), Bus, Device, Function,
             EFI_BUFFER_TOO_SMALL));
      return EFI_BUFFER_TOO_SMALL;
    }
    List.Entries[List.Count++] = PegCapAddressOf(Bus, Device, Function, Cap);
  }
  return EFI_SUCCESS;
}

// Buses Subordinate down to Secondary. A higher bus comes first, so the functions on a switch
// downstream port's secondary bus stand before that port in the list.
EFI_STATUS WalkBuses(PegDeviceList& List, UINT32 Secondary, UINT32 Subordinate) {
  for (UINT32 Bus = Subordinate + 1; Bus-- > Secondary;) {
    for (UINT32 Device = 0; Device < kPciDevicesPerBus; ++Device) {
      if (!FunctionPresent(Bus, Device, 0)) {
        continue;
      }
      EFI_STATUS Status = AddDevice(List, Bus, Device);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS WalkRootPort(UINT32 Port) {
  PegDeviceList& List = gPeg.DeviceTable[Port];
  if (!FunctionPresent(kSaBus, kPegDevice, Port)) {
    return EFI_SUCCESS;
  }
  if (!BusesInWindow(kSaBus, kPegDevice, Port)) {
    gPeg.Decisions[Port].BusesBeyondWindow = TRUE;
    return EFI_SUCCESS;
  }
  SaveBusNumbers(kSaBus, kPegDevice, Port);
  UINT8 Cap = FindPcieCapability(kSaBus, kPegDevice, Port);
  if (Cap == 0) {
    DEBUG((kDebugError, "PEG root port 0/1/%d has no PCI Express capability: %r\n", Port,
           EFI_UNSUPPORTED));
    return EFI_UNSUPPORTED;
  }
  List.Entries[0] = PegCapAddressOf(kSaBus, kPegDevice, Port, Cap);
  List.Count = 1;
  UINT8 Secondary = PciRead8(kSaBus, kPegDevice, Port, kPciBridgeSecondaryBus);
  UINT8 Subordinate = PciRead8(kSaBus, kPegDevice, Port, kPciBridgeSubordinateBus);
  if (Subordinate < Secondary) {
    return EFI_SUCCESS;
  }
  // Bus 0 is the root bus: a secondary bus of 0 means the bus driver assigned no buses below
  // this port, and scanning bus 0 would find the root port itself.
  if (Secondary == 0) {
    DEBUG((kDebugWarn, "PEG root port 0/1/%d has no buses assigned; not walked: %r\n", Port,
           EFI_NOT_READY));
    return EFI_SUCCESS;
  }
  // The functions found are recorded once the walk ends (also when it stops early), in the
  // order resume can replay them.
  EFI_STATUS Status = WalkBuses(List, Secondary, Subordinate);
  SavePegBusNumbers(List);
  return Status;
}

}  // namespace

UINT8 ComputeBusNumberMask(VOID) {
  UINT32 PciExBar = PciRead32(kSaBus, kHostBridgeDevice, kHostBridgeFunction, kHostBridgePciExBar);
  UINT32 Length = (PciExBar >> kHostBridgePciExBarLengthShift) & kHostBridgePciExBarLengthMask;
  return static_cast<UINT8>(kPciExBarAllBuses >> Length);
}

EFI_STATUS BuildPegDeviceTable(VOID) {
  gPeg.BusNumberMask = ComputeBusNumberMask();
  for (UINT32 Port = 0; Port < kPegFunctionCount; ++Port) {
    EFI_STATUS Status = WalkRootPort(Port);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}
