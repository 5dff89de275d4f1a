// Registers saved by value into the S3 boot script: what the link configuration and the PCI bus
// driver left in the host bridge, the integrated graphics device and the PAM registers, recorded
// as memory writes at the registers' configuration-window addresses.
#pragma once

#include "driver/pcie/peg_state.h"
#include "driver/platform/uefi_base.h"

// One configuration register on bus 0.
struct PciRegisterItem {
  UINT8 Device;
  UINT8 Function;
  UINT16 Offset;
};

// Host bridge: device enable register.
constexpr UINTN kHostBridgeSaveListSize = 1;
extern const PciRegisterItem kHostBridgeSaveList[kHostBridgeSaveListSize];
// IGD: the upper half of each 64-bit BAR before its lower half, the command register last, so
// that replay restores the decode addresses before it enables decoding.
constexpr UINTN kIgdSaveListSize = 8;
extern const PciRegisterItem kIgdSaveList[kIgdSaveListSize];

// The bus-number register (primary, secondary, subordinate) of one function, recorded by value:
// on resume it routes every configuration request below a bridge.
VOID SaveBusNumbers(UINT32 Bus, UINT32 Device, UINT32 Function);
// The bus-number registers of the functions below a root port (entries 1 to Count - 1),
// recorded so that resume writes every bridge before anything below it: a request for a bus
// reaches it only once each bridge above has its numbers back. The table stands deepest bus
// first, so the records go in reverse table order, ascending bus; a bridge's secondary bus is
// numbered above its own bus, so each bridge comes before the buses it routes to.
VOID SavePegBusNumbers(const PegDeviceList& List);

// Reads each 32-bit register of List in order and records a 32-bit memory write of the value at
// its configuration-window address. Count 0 records nothing.
VOID SavePciRegisterList(const PciRegisterItem* List, UINTN Count);
// The host-bridge list.
VOID SaveHostBridgeRegisters(VOID);
// The IGD list when the IGD is present (vendor ID not 0xFFFF), then the seven PAM registers.
VOID SaveIgdAndPamRegisters(VOID);
// The Device Control register of every function in the PEG device table, in table order: it
// carries the payload size the link set-up programmed. Functions below a root port (not the root
// port itself) that support 8-bit tags get them enabled first.
VOID SavePegDeviceControl(VOID);
