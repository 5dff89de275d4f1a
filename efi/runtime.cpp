// The memory functions the compiler calls for zeroing, struct copies and comparisons. Nothing
// else provides them in a UEFI image. memset, memcpy and memmove use the string instructions, so
// the compiler cannot turn their bodies back into calls to themselves; the byte loops of memmove
// and memcmp are built without the builtin memory functions for the same reason.
#include <stddef.h>

extern "C" {

void* memset(void* Destination, int Value, size_t Count) {
  void* D = Destination;
  __asm__ __volatile__("rep stosb" : "+D"(D), "+c"(Count) : "a"(Value) : "memory");
  return Destination;
}

void* memcpy(void* Destination, const void* Source, size_t Count) {
  void* D = Destination;
  const void* S = Source;
  __asm__ __volatile__("rep movsb" : "+D"(D), "+S"(S), "+c"(Count) : : "memory");
  return Destination;
}

__attribute__((no_builtin)) void* memmove(void* Destination, const void* Source, size_t Count) {
  unsigned char* D = static_cast<unsigned char*>(Destination);
  const unsigned char* S = static_cast<const unsigned char*>(Source);
  if (D <= S || D >= S + Count) {
    // No overlap that a forward copy would clobber.
    __asm__ __volatile__("rep movsb" : "+D"(D), "+S"(S), "+c"(Count) : : "memory");
  } else {
    // Destination above an overlapping source: copy backwards, leaving the direction flag alone
    // (the firmware's interrupt handlers may assume it clear).
    while (Count != 0) {
      --Count;
      D[Count] = S[Count];
    }
  }
  return Destination;
}

__attribute__((no_builtin)) int memcmp(const void* A, const void* B, size_t Count) {
  const unsigned char* P = static_cast<const unsigned char*>(A);
  const unsigned char* Q = static_cast<const unsigned char*>(B);
  for (size_t I = 0; I < Count; ++I) {
    if (P[I] != Q[I]) {
      return P[I] < Q[I] ? -1 : 1;
    }
  }
  return 0;
}

}  // extern "C"
