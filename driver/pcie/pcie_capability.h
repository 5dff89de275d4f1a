// Walks of a function's capability lists: the standard list in the first 256 bytes and the
// extended list from offset 0x100. Both walks are bounded by the number of capabilities the
// space can hold, so a list that loops back on itself ends the walk instead of hanging the boot.
#pragma once

#include "driver/pcie/peg_state.h"

// Offset of the PCI Express capability (ID 0x10) of bus/device/function, or 0 when the function
// has none (no capability list, the end of the list, or a list that loops).
UINT8 FindPcieCapability(UINT32 Bus, UINT32 Device, UINT32 Function);

// Offset of the extended capability CapId of the function whose configuration base is Base, or
// 0 when it has none (a next offset of 0, an ID reading 0xFFFF, or a list that loops).
UINT32 FindExtendedCapability(PEG_CAP_ADDRESS Base, UINT16 CapId);
