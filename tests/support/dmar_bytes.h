// DMAR tables built byte by byte from the DMA-remapping table format, for the tests of the
// readers in tools/report: a 48-byte header, DRHD and RMRR structures with one-entry device
// scopes, and the seal that sets the length and checksum.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/inputs/little_endian.h"

namespace sim::test::dmar_bytes {

using Bytes = std::vector<uint8_t>;

// Grows the table first and copies into it: GCC's Release build reads insert() of one small
// vector into another as a copy out of bounds (-Warray-bounds).
inline void Append(Bytes* table, const Bytes& part) {
  const size_t at = table->size();
  table->resize(at + part.size());
  if (!part.empty()) {
    std::memcpy(table->data() + at, part.data(), part.size());
  }
}

// A device scope with one path entry: type, length 8, enumeration ID, start bus, device, function.
inline Bytes Scope(uint8_t type, uint8_t enumeration_id, uint8_t bus, uint8_t device,
                   uint8_t function) {
  return {type, 8, 0, 0, enumeration_id, bus, device, function};
}

inline Bytes Drhd(uint8_t flags, uint16_t segment, uint64_t base,
                  const std::vector<Bytes>& scopes) {
  Bytes s(16, 0);
  for (const Bytes& scope : scopes) {
    Append(&s, scope);
  }
  sim::PutLe16(s.data(), 0, 0);
  sim::PutLe16(s.data(), 2, static_cast<uint16_t>(s.size()));
  s[4] = flags;
  sim::PutLe16(s.data(), 6, segment);
  sim::PutLe64(s.data(), 8, base);
  return s;
}

inline Bytes Rmrr(uint16_t segment, uint64_t base, uint64_t limit,
                  const std::vector<Bytes>& scopes) {
  Bytes s(24, 0);
  for (const Bytes& scope : scopes) {
    Append(&s, scope);
  }
  sim::PutLe16(s.data(), 0, 1);
  sim::PutLe16(s.data(), 2, static_cast<uint16_t>(s.size()));
  sim::PutLe16(s.data(), 6, segment);
  sim::PutLe64(s.data(), 8, base);
  sim::PutLe64(s.data(), 16, limit);
  return s;
}

// Sets the header length to the buffer size and the checksum so that all bytes sum to 0.
inline void Seal(Bytes* table) {
  sim::PutLe32(table->data(), 4, static_cast<uint32_t>(table->size()));
  (*table)[9] = 0;
  uint8_t sum = 0;
  for (uint8_t byte : *table) {
    sum = static_cast<uint8_t>(sum + byte);
  }
  (*table)[9] = static_cast<uint8_t>(0x100 - sum);
}

inline Bytes Header() {
  Bytes h(48, 0);
  std::memcpy(h.data(), "DMAR", 4);
  h[8] = 1;  // revision
  std::memcpy(h.data() + 10, "OEMID ", 6);
  std::memcpy(h.data() + 16, "TBLID123", 8);
  sim::PutLe32(h.data(), 24, 7);
  std::memcpy(h.data() + 28, "CRTR", 4);
  sim::PutLe32(h.data(), 32, 0x20240101);
  h[36] = 38;    // host address width - 1
  h[37] = 0x05;  // interrupt remapping, DMA control opt-in
  return h;
}

}  // namespace sim::test::dmar_bytes
