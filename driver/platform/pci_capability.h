// The walks of a PCI function's capability lists: the standard list in the first 256 bytes and
// the extended list from offset 0x100. Both are bounded by the number of entries the space can
// hold, so a list that loops back on itself ends the walk instead of hanging the boot.
#pragma once

#include "driver/platform/uefi_base.h"

// The offset of the first capability with CapabilityId in the list of Bus/Device/Function, read
// through the configuration window; 0 when the list has none, when the capability pointer (0x34)
// reads 0xFF (a function that does not answer), or when the list loops. Every pointer is masked
// with 0xFC before use, a next pointer of 0xFF included; only a zero pointer ends the list.
UINT8 FindPciCapability(UINT32 Bus, UINT32 Device, UINT32 Function, UINT8 CapabilityId);

// Offset of the PCI Express capability (ID 0x10) of Bus/Device/Function, or 0 when the function
// has none; a function whose Status register reports no capability list has none.
UINT8 FindPcieCapability(UINT32 Bus, UINT32 Device, UINT32 Function);

// Offset of the extended capability CapId of the function whose configuration space starts at
// Base in the configuration window ((bus << 20) | (device << 15) | (function << 12)), or 0 when
// it has none (a next offset of 0, an ID reading 0xFFFF, or a list that loops).
UINT32 FindExtendedCapability(UINT64 Base, UINT16 CapId);
