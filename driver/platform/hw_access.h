// Hardware access. The driver reaches I/O ports, memory-mapped registers, CPUID, MSRs and the
// interrupt flag only through these functions; the host build dispatches them to the
// simulated machine, the firmware build executes the instructions.
#pragma once

#include "driver/platform/uefi_base.h"

UINT8 IoRead8(UINT16 Port);
UINT16 IoRead16(UINT16 Port);
UINT32 IoRead32(UINT16 Port);
UINT8 IoWrite8(UINT16 Port, UINT8 Value);
UINT16 IoWrite16(UINT16 Port, UINT16 Value);
UINT32 IoWrite32(UINT16 Port, UINT32 Value);

UINT8 MmioRead8(UINTN Address);
UINT16 MmioRead16(UINTN Address);
UINT32 MmioRead32(UINTN Address);
UINT64 MmioRead64(UINTN Address);
UINT8 MmioWrite8(UINTN Address, UINT8 Value);
UINT16 MmioWrite16(UINTN Address, UINT16 Value);
UINT32 MmioWrite32(UINTN Address, UINT32 Value);
UINT64 MmioWrite64(UINTN Address, UINT64 Value);

// Executes CPUID for Leaf (subleaf 0); any output pointer may be NULL.
VOID AsmCpuid(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx);
UINT64 AsmReadMsr64(UINT32 Index);

// Returns whether interrupts were enabled, and leaves them disabled.
BOOLEAN SaveAndDisableInterrupts(VOID);
// Enables or disables interrupts; returns the state given.
BOOLEAN SetInterruptState(BOOLEAN InterruptState);
