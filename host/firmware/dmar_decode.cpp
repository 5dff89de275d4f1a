/*
 * Turns the raw bytes of a DMAR table into a DmarInfo, checking each length before it reads what
 * the length covers. DecodeDmar takes the fixed header first, then walks the structures behind it
 * and passes the tail of each DRHD and RMRR to ReadScopes. The first bad length ends the walk with
 * an error text, and the structures decoded before it stay in the result. A wrong checksum does
 * not stop decoding; it only shows in checksum_valid.
 */
#include "host/firmware/dmar_decode.h"

#include <cstring>

namespace sim {

namespace {

constexpr size_t kHeaderSize = 48;
constexpr size_t kStructureHeaderMin = 4;
constexpr size_t kDrhdHeaderSize = 16;
constexpr size_t kRmrrHeaderSize = 24;
constexpr size_t kScopeHeaderSize = 6;
constexpr size_t kPathEntrySize = 2;

// Copies instead of casting because table offsets need not be aligned for T. There is no bounds
// check here: the caller must know that offset + sizeof(T) lies inside bytes.
template <typename T>
T ReadAt(const std::vector<uint8_t>& bytes, size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

std::string Text(const std::vector<uint8_t>& bytes, size_t offset, size_t length) {
  return std::string(reinterpret_cast<const char*>(bytes.data() + offset), length);
}

// Scopes from `offset` to `end`; false with *error when one does not fit.
bool ReadScopes(const std::vector<uint8_t>& t, size_t offset, size_t end,
                DmarStructureInfo* structure, std::string* error) {
  while (offset < end) {
    // The smallest scope is 6 header bytes plus one 2-byte path entry, so the reads up to offset +
    // 7 below stay in range.
    if (end - offset < kScopeHeaderSize + kPathEntrySize) {
      *error = "device scope at " + std::to_string(offset) + " is cut off";
      return false;
    }
    DmarScopeInfo scope;
    scope.type = t[offset];
    scope.length = t[offset + 1];
    // The lower bound also keeps the loop moving, since a length of 0 would never advance offset.
    // With end 72, a scope at 64 may have length 8, but 10 is refused.
    if (scope.length < kScopeHeaderSize + kPathEntrySize || offset + scope.length > end) {
      *error = "device scope at " + std::to_string(offset) + " has length " +
               std::to_string(scope.length);
      return false;
    }
    scope.enumeration_id = t[offset + 4];
    scope.start_bus = t[offset + 5];
    // Only the first path entry is kept; a longer path is skipped when offset moves on by the full
    // length.
    scope.device = t[offset + 6];
    scope.function = t[offset + 7];
    structure->scopes.push_back(scope);
    offset += scope.length;
  }
  return true;
}

}  // namespace

std::vector<const DmarStructureInfo*> DmarInfo::OfType(uint16_t type) const {
  std::vector<const DmarStructureInfo*> found;
  for (const DmarStructureInfo& s : structures) {
    if (s.type == type) {
      // The pointers refer into structures, so they last only while this DmarInfo lives and that
      // vector is unchanged.
      found.push_back(&s);
    }
  }
  return found;
}

DmarInfo DecodeDmar(const std::vector<uint8_t>& t) {
  DmarInfo info;
  if (t.size() < kHeaderSize || Text(t, 0, 4) != "DMAR") {
    info.error = "not a DMAR table of at least 48 bytes";
    return info;
  }
  info.length = ReadAt<uint32_t>(t, 4);
  info.checksum = t[9];
  info.oem_id = Text(t, 10, 6);
  info.oem_table_id = ReadAt<uint64_t>(t, 16);
  info.oem_revision = ReadAt<uint32_t>(t, 24);
  info.creator_id = Text(t, 28, 4);
  info.creator_revision = ReadAt<uint32_t>(t, 32);
  info.host_address_width = t[36];
  info.flags = t[37];
  // From here on info.length is the limit, not t.size(); bytes behind the table are ignored.
  if (info.length < kHeaderSize || info.length > t.size()) {
    info.error = "header length " + std::to_string(info.length) + " outside the buffer";
    return info;
  }
  uint8_t sum = 0;
  for (size_t i = 0; i < info.length; ++i) {
    // The sum wraps at 256 and includes the checksum byte: other bytes adding up to 0x1F0 need a
    // checksum of 0x10.
    sum = static_cast<uint8_t>(sum + t[i]);
  }
  info.checksum_valid = sum == 0;
  size_t offset = kHeaderSize;
  while (offset < info.length) {
    if (info.length - offset < kStructureHeaderMin) {
      info.error = "structure at " + std::to_string(offset) + " is cut off";
      return info;
    }
    DmarStructureInfo s;
    s.offset = static_cast<uint32_t>(offset);
    s.type = ReadAt<uint16_t>(t, offset);
    s.length = ReadAt<uint16_t>(t, offset + 2);
    // Other types need only the 4-byte type and length; they are listed without further decoding.
    size_t header = s.type == kDmarStructureDrhd   ? kDrhdHeaderSize
                    : s.type == kDmarStructureRmrr ? kRmrrHeaderSize
                                                   : kStructureHeaderMin;
    if (s.length < header || offset + s.length > info.length) {
      info.error = DmarStructureName(s.type) + " at " + std::to_string(offset) + " has length " +
                   std::to_string(s.length);
      return info;
    }
    if (s.type == kDmarStructureDrhd) {
      s.flags = t[offset + 4];
      s.segment = ReadAt<uint16_t>(t, offset + 6);
      s.base = ReadAt<uint64_t>(t, offset + 8);
    } else if (s.type == kDmarStructureRmrr) {
      s.segment = ReadAt<uint16_t>(t, offset + 6);
      s.base = ReadAt<uint64_t>(t, offset + 8);
      s.limit = ReadAt<uint64_t>(t, offset + 16);
    }
    if ((s.type == kDmarStructureDrhd || s.type == kDmarStructureRmrr) &&
        !ReadScopes(t, offset + header, offset + s.length, &s, &info.error)) {
      // The structure with the bad scope is not added.
      return info;
    }
    info.structures.push_back(s);
    offset += s.length;
  }
  info.valid = true;
  return info;
}

std::string DmarStructureName(uint16_t type) {
  static const char* const kNames[] = {"DRHD", "RMRR", "ATSR", "RHSA", "ANDD", "SATC"};
  if (type < sizeof(kNames) / sizeof(kNames[0])) {
    return kNames[type];
  }
  return "type " + std::to_string(type);
}

std::string DmarScopeTypeName(uint8_t type) {
  switch (type) {
    case 1:
      return "endpoint";
    case 2:
      return "bridge";
    case 3:
      return "I/O APIC";
    case 4:
      return "HPET";
    case 5:
      return "ACPI device";
    default:
      return "type " + std::to_string(type);
  }
}

}  // namespace sim
