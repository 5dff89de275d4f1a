#pragma once
// Little-endian stores and loads at a byte offset: the one helper every host-side writer of a
// firmware input, table or dump uses. Freestanding (only the compiler's own headers), so the QEMU
// probe application builds with it too.

#include <stddef.h>
#include <stdint.h>

namespace sim {

inline void PutLe(void* base, size_t offset, uint64_t value, unsigned bytes) {
  uint8_t* at = static_cast<uint8_t*>(base) + offset;
  for (unsigned i = 0; i < bytes; ++i) {
    at[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}
inline void PutLe8(void* base, size_t offset, uint8_t value) {
  PutLe(base, offset, value, 1);
}
inline void PutLe16(void* base, size_t offset, uint16_t value) {
  PutLe(base, offset, value, 2);
}
inline void PutLe32(void* base, size_t offset, uint32_t value) {
  PutLe(base, offset, value, 4);
}
inline void PutLe64(void* base, size_t offset, uint64_t value) {
  PutLe(base, offset, value, 8);
}

inline uint64_t GetLe(const void* base, size_t offset, unsigned bytes) {
  const uint8_t* at = static_cast<const uint8_t*>(base) + offset;
  uint64_t value = 0;
  for (unsigned i = 0; i < bytes; ++i) {
    value |= static_cast<uint64_t>(at[i]) << (8 * i);
  }
  return value;
}
inline uint16_t GetLe16(const void* base, size_t offset) {
  return static_cast<uint16_t>(GetLe(base, offset, 2));
}
inline uint32_t GetLe32(const void* base, size_t offset) {
  return static_cast<uint32_t>(GetLe(base, offset, 4));
}
inline uint64_t GetLe64(const void* base, size_t offset) {
  return GetLe(base, offset, 8);
}

}  // namespace sim
