// The table of PCI Express functions below each PEG root port, built once PCI enumeration has
// assigned the bus numbers. The walk records each function's bus-number register in the boot
// script, so S3 resume restores the hierarchy's bus numbers before any later record reaches a
// function below the root port.
#pragma once

#include "driver/pcie/peg_state.h"

// The bus-number mask of the configuration window that PCIEXBAR's length field gives:
// 0xFF, 0x7F, 0x3F (or 0x1F for the reserved code 3).
UINT8 ComputeBusNumberMask(VOID);

// Walks root ports 0/1/0..0/1/2 and the buses below each, from the subordinate bus down to the
// secondary bus. Returns EFI_SUCCESS; EFI_UNSUPPORTED when a present root port has no PCI Express
// capability (the walk stops there); EFI_BUFFER_TOO_SMALL when a root port's list would need
// more than 192 entries (the walk stops before the function that does not fit).
EFI_STATUS BuildPegDeviceTable(VOID);
