// The driver's hardware-access functions for the host build: every access goes to the current
// simulated machine, which models the registers and logs the access.
#include "driver/platform/hw_access.h"

#include <cstdio>
#include <cstdlib>

#include "host/machine/machine.h"

namespace {

// Looks the machine up again on each access, so a change through SetCurrentMachine takes effect
// with the next one. Callers need no null check, because a missing machine ends the process here.
sim::Machine& Current() {
  sim::Machine* machine = sim::CurrentMachine();
  if (machine == nullptr) {
    std::fprintf(stderr, "sim: hardware access with no current machine\n");
    std::abort();
  }
  return *machine;
}

}  // namespace

// The second argument is the width in bytes. The machine answers in a wider integer whose low 8
// bits hold the result.
UINT8 IoRead8(UINT16 Port) {
  return static_cast<UINT8>(Current().IoRead(Port, 1));
}
UINT16 IoRead16(UINT16 Port) {
  return static_cast<UINT16>(Current().IoRead(Port, 2));
}
UINT32 IoRead32(UINT16 Port) {
  return Current().IoRead(Port, 4);
}

// Returns the value passed in, not what the register holds afterwards; read-only or
// write-1-to-clear bits can make the two differ.
UINT8 IoWrite8(UINT16 Port, UINT8 Value) {
  Current().IoWrite(Port, 1, Value);
  return Value;
}
UINT16 IoWrite16(UINT16 Port, UINT16 Value) {
  Current().IoWrite(Port, 2, Value);
  return Value;
}
UINT32 IoWrite32(UINT16 Port, UINT32 Value) {
  Current().IoWrite(Port, 4, Value);
  return Value;
}

UINT8 MmioRead8(UINTN Address) {
  return static_cast<UINT8>(Current().MmioRead(Address, 1));
}
UINT16 MmioRead16(UINTN Address) {
  return static_cast<UINT16>(Current().MmioRead(Address, 2));
}
UINT32 MmioRead32(UINTN Address) {
  return static_cast<UINT32>(Current().MmioRead(Address, 4));
}
UINT64 MmioRead64(UINTN Address) {
  return Current().MmioRead(Address, 8);
}

UINT8 MmioWrite8(UINTN Address, UINT8 Value) {
  Current().MmioWrite(Address, 1, Value);
  return Value;
}
UINT16 MmioWrite16(UINTN Address, UINT16 Value) {
  Current().MmioWrite(Address, 2, Value);
  return Value;
}
UINT32 MmioWrite32(UINTN Address, UINT32 Value) {
  Current().MmioWrite(Address, 4, Value);
  return Value;
}
UINT64 MmioWrite64(UINTN Address, UINT64 Value) {
  Current().MmioWrite(Address, 8, Value);
  return Value;
}

VOID AsmCpuid(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  Current().Cpuid(Leaf, Eax, Ebx, Ecx, Edx);
}

// An index without an entry in the machine's MSR map aborts the process instead of returning a
// value.
UINT64 AsmReadMsr64(UINT32 Index) {
  return Current().ReadMsr(Index);
}

BOOLEAN SaveAndDisableInterrupts(VOID) {
  return Current().SaveAndDisableInterrupts();
}

// Takes the value SaveAndDisableInterrupts returned; any nonzero state enables interrupts. The
// result is the requested state, not the previous one.
BOOLEAN SetInterruptState(BOOLEAN InterruptState) {
  Current().RestoreInterrupts(InterruptState != 0);
  return InterruptState;
}
