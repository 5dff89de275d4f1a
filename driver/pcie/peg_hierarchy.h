// Where a function of a PEG root port's table stands in its hierarchy: its port type, the
// bridge above it, and the links (an upper port and the functions on its secondary bus) that the
// link features are programmed over.
#pragma once

#include "driver/pcie/peg_state.h"

// An index no entry has.
constexpr UINT32 kPegNoEntry = 0xFF;
static_assert(kPegDeviceTableEntries <= kPegNoEntry, "entry indexes fit below kPegNoEntry");

// The device/port type field of a function's PCI Express Capabilities register.
UINT8 PegPortType(PEG_CAP_ADDRESS CapAddress);
// The secondary bus number of a bridge.
UINT8 PegSecondaryBus(PEG_CAP_ADDRESS CapAddress);
// Endpoints and legacy endpoints: the only functions whose Device Capabilities define the
// acceptable L0s and L1 latencies (the fields are reserved and read 0 in every port).
BOOLEAN PegIsEndpoint(PEG_CAP_ADDRESS CapAddress);
// The upper end of a link: the root port (entry 0) or a switch downstream port.
BOOLEAN PegIsLinkUpper(UINT32 Port, UINT32 Index);
// The entry of the bridge (the root port, a switch upstream or downstream port) whose secondary
// bus holds entry Index, or kPegNoEntry.
UINT32 FindPegParent(UINT32 Port, UINT32 Index);
// The upper end of the link that entry Index is a lower end of, or kPegNoEntry (the root port
// and switch downstream ports are upper ends; a function on a switch's internal bus is on no
// link).
UINT32 FindPegLinkUpper(UINT32 Port, UINT32 Index);
// Whether entry Index is a lower end of the link below the upper end Upper.
BOOLEAN PegOnLinkBelow(UINT32 Port, UINT32 Upper, UINT32 Index);
