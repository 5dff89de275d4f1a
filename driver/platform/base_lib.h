// Small freestanding memory helpers for the driver. Unaligned accessors exist because the
// firmware structures the driver shares with ACPI code are packed.
#pragma once

#include "driver/platform/uefi_base.h"

// Built on memmove, so the two ranges may overlap.
inline VOID CopyMem(VOID* Destination, const VOID* Source, UINTN Length) {
  __builtin_memmove(Destination, Source, Length);
}
// Length comes before Value, the reverse of memset's argument order.
inline VOID SetMem(VOID* Buffer, UINTN Length, UINT8 Value) {
  __builtin_memset(Buffer, Value, Length);
}
inline VOID ZeroMem(VOID* Buffer, UINTN Length) {
  __builtin_memset(Buffer, 0, Length);
}
// Returns 0 for equal buffers; otherwise only the sign has meaning, set by the first differing
// byte compared as unsigned.
inline INTN CompareMem(const VOID* A, const VOID* B, UINTN Length) {
  return __builtin_memcmp(A, B, Length);
}
inline BOOLEAN CompareGuid(const EFI_GUID* A, const EFI_GUID* B) {
  return __builtin_memcmp(A, B, sizeof(EFI_GUID)) == 0;
}

// Copying through a local avoids a misaligned or wrongly typed pointer access. The bytes are taken
// in the processor's own order. Unsuitable for device registers, since memcpy promises no
// particular access width.
inline UINT16 ReadUnaligned16(const VOID* Address) {
  UINT16 Value;
  __builtin_memcpy(&Value, Address, sizeof(Value));
  return Value;
}
inline UINT32 ReadUnaligned32(const VOID* Address) {
  UINT32 Value;
  __builtin_memcpy(&Value, Address, sizeof(Value));
  return Value;
}
inline UINT64 ReadUnaligned64(const VOID* Address) {
  UINT64 Value;
  __builtin_memcpy(&Value, Address, sizeof(Value));
  return Value;
}
// Writes exactly the two bytes at Address, so neighbouring fields of a packed structure keep their
// values.
inline VOID WriteUnaligned16(VOID* Address, UINT16 Value) {
  __builtin_memcpy(Address, &Value, sizeof(Value));
}
inline VOID WriteUnaligned32(VOID* Address, UINT32 Value) {
  __builtin_memcpy(Address, &Value, sizeof(Value));
}
inline VOID WriteUnaligned64(VOID* Address, UINT64 Value) {
  __builtin_memcpy(Address, &Value, sizeof(Value));
}

// Byte-offset accessors into a packed structure given by its base pointer.
inline UINT8 ReadByteAt(const VOID* Base, UINTN Offset) {
  return static_cast<const UINT8*>(Base)[Offset];
}
inline VOID WriteByteAt(VOID* Base, UINTN Offset, UINT8 Value) {
  static_cast<UINT8*>(Base)[Offset] = Value;
}
// Offset counts bytes, not elements, and may be odd: offset 3 reads bytes 3 and 4. Nothing is
// bounds-checked here or in the other accessors, so the caller must know that the whole field lies
// inside the structure.
inline UINT16 Read16At(const VOID* Base, UINTN Offset) {
  return ReadUnaligned16(static_cast<const UINT8*>(Base) + Offset);
}
inline UINT32 Read32At(const VOID* Base, UINTN Offset) {
  return ReadUnaligned32(static_cast<const UINT8*>(Base) + Offset);
}
inline UINT64 Read64At(const VOID* Base, UINTN Offset) {
  return ReadUnaligned64(static_cast<const UINT8*>(Base) + Offset);
}
// Offset is in bytes here as well; the cast to UINT8* keeps the addition from scaling by the field
// size.
inline VOID Write16At(VOID* Base, UINTN Offset, UINT16 Value) {
  WriteUnaligned16(static_cast<UINT8*>(Base) + Offset, Value);
}
inline VOID Write32At(VOID* Base, UINTN Offset, UINT32 Value) {
  WriteUnaligned32(static_cast<UINT8*>(Base) + Offset, Value);
}
inline VOID Write64At(VOID* Base, UINTN Offset, UINT64 Value) {
  WriteUnaligned64(static_cast<UINT8*>(Base) + Offset, Value);
}

// Physical address of a pointer. Both builds identity-map the memory the driver sees.
inline UINT64 AddressOf(const VOID* Pointer) {
  // UINTN has the pointer's width, and the return type widens it to 64 bits without sign
  // extension.
  return reinterpret_cast<UINTN>(Pointer);
}
