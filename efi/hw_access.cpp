// Hardware access on real firmware: port I/O, memory-mapped registers, CPUID, RDMSR and the
// interrupt flag, executed directly. Memory-mapped accesses are single volatile loads and stores
// of the given width, fenced against the compiler so that they keep their place relative to
// ordinary memory accesses (a buffer written before a register that points at it).
#include "driver/platform/hw_access.h"

namespace {

// Emits no instruction: the "memory" clobber only stops the compiler from moving or caching memory
// accesses across this point. The processor's own ordering is unaffected.
inline void CompilerBarrier() {
  __asm__ __volatile__("" ::: "memory");
}

template <typename T>
inline T MmioRead(UINTN Address) {
  CompilerBarrier();
  T Value = *reinterpret_cast<volatile T*>(Address);
  CompilerBarrier();
  return Value;
}

template <typename T>
inline T MmioWrite(UINTN Address, T Value) {
  CompilerBarrier();
  *reinterpret_cast<volatile T*>(Address) = Value;
  // Keeps later ordinary accesses from being compiled ahead of the register write.
  CompilerBarrier();
  // Hands back the argument without reading the register again, so a caller that needs the
  // device's view must do its own read.
  return Value;
}

constexpr UINT64 kRflagsInterruptFlag = 1ULL << 9;

}  // namespace

UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  // "Nd" lets a constant port up to 0xFF be encoded in the instruction; others, such as 0x3FD, go
  // through DX. The "memory" clobber orders port accesses as CompilerBarrier does.
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port) : "memory");
  return Value;
}

UINT16 IoRead16(UINT16 Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port) : "memory");
  return Value;
}

UINT32 IoRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %k0" : "=a"(Value) : "Nd"(Port) : "memory");
  return Value;
}

UINT8 IoWrite8(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
  return Value;
}

UINT16 IoWrite16(UINT16 Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
  return Value;
}

UINT32 IoWrite32(UINT16 Port, UINT32 Value) {
  __asm__ __volatile__("outl %k0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
  return Value;
}

UINT8 MmioRead8(UINTN Address) {
  return MmioRead<UINT8>(Address);
}
UINT16 MmioRead16(UINTN Address) {
  return MmioRead<UINT16>(Address);
}
UINT32 MmioRead32(UINTN Address) {
  return MmioRead<UINT32>(Address);
}
UINT64 MmioRead64(UINTN Address) {
  return MmioRead<UINT64>(Address);
}
UINT8 MmioWrite8(UINTN Address, UINT8 Value) {
  return MmioWrite<UINT8>(Address, Value);
}
UINT16 MmioWrite16(UINTN Address, UINT16 Value) {
  return MmioWrite<UINT16>(Address, Value);
}
UINT32 MmioWrite32(UINTN Address, UINT32 Value) {
  return MmioWrite<UINT32>(Address, Value);
}
UINT64 MmioWrite64(UINTN Address, UINT64 Value) {
  return MmioWrite<UINT64>(Address, Value);
}

VOID AsmCpuid(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  UINT32 A;
  UINT32 B;
  UINT32 C;
  UINT32 D;
  // ECX is set to 0 because some leaves, such as 4 and 7, take a subleaf from it; only subleaf 0
  // is reachable here.
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Leaf), "c"(0U));
  if (Eax != nullptr) {
    *Eax = A;
  }
  if (Ebx != nullptr) {
    *Ebx = B;
  }
  if (Ecx != nullptr) {
    *Ecx = C;
  }
  if (Edx != nullptr) {
    *Edx = D;
  }
}

UINT64 AsmReadMsr64(UINT32 Index) {
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  // High is widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and
  // Low 2 give 0x100000002.
  return (static_cast<UINT64>(High) << 32) | Low;
}

// Pass the result to SetInterruptState to end the critical section. Nested pairs work: the inner
// call returns FALSE, so its restore leaves interrupts off.
BOOLEAN SaveAndDisableInterrupts(VOID) {
  UINT64 Flags;
  // The flags are captured before cli, so they hold the caller's state.
  __asm__ __volatile__("pushfq\n\tpopq %0\n\tcli" : "=r"(Flags) : : "memory");
  return (Flags & kRflagsInterruptFlag) != 0 ? TRUE : FALSE;
}

// Returns the requested state, not the previous one.
BOOLEAN SetInterruptState(BOOLEAN InterruptState) {
  if (InterruptState) {
    __asm__ __volatile__("sti" : : : "memory");
  } else {
    __asm__ __volatile__("cli" : : : "memory");
  }
  return InterruptState;
}
