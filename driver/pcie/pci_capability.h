// The walk of a PCI function's capability list.
#pragma once

#include "driver/platform/uefi_base.h"

// The offset of the first capability with CapabilityId in the list of Bus/Device/Function, read
// through the configuration window; 0 when the list has none, when the function does not answer
// (pointer 0xFF), or when the list loops (the walk ends after as many entries as fit in the
// 256-byte configuration space).
UINT8 FindPciCapability(UINT32 Bus, UINT32 Device, UINT32 Function, UINT8 CapabilityId);
