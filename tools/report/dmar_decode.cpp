/*
 * Turns the raw bytes of a DMA-remapping table into a DmarInfo in one pass from front to back.
 * DecodeDmar checks the header, then steps from structure to structure by each one's own length
 * and hands the tail of a DRHD or RMRR to ReadScopes, which steps through the device scopes the
 * same way. The first length that does not fit ends the walk: the error is set, valid stays false,
 * and the structures read before it stay in the result.
 */
#include "tools/report/dmar_decode.h"

#include "driver/acpi/dmar_layout.h"
#include "host/inputs/little_endian.h"

namespace sim {

namespace {

// Checks no bounds, so the caller must know that offset + length lies inside the bytes. Padding
// and zero bytes are kept in the string.
std::string Text(const std::vector<uint8_t>& bytes, size_t offset, size_t length) {
  return std::string(reinterpret_cast<const char*>(bytes.data() + offset), length);
}

// Scopes from `offset` to `end`; false with *error when one does not fit.
bool ReadScopes(const std::vector<uint8_t>& t, size_t offset, size_t end,
                DmarStructureInfo* structure, std::string* error) {
  while (offset < end) {
    if (end - offset < kDmarScopeSize) {
      *error = "device scope at " + std::to_string(offset) + " is cut off";
      return false;
    }
    DmarScopeInfo scope;
    scope.type = t[offset + kDmarScopeTypeOffset];
    scope.length = t[offset + kDmarScopeLengthOffset];
    // A length of 0 would keep the loop on this scope forever, and one past `end` would read into
    // the next structure.
    if (scope.length < kDmarScopeSize || offset + scope.length > end) {
      *error = "device scope at " + std::to_string(offset) + " has length " +
               std::to_string(scope.length);
      return false;
    }
    scope.enumeration_id = t[offset + kDmarScopeEnumerationIdOffset];
    scope.start_bus = t[offset + kDmarScopeStartBusOffset];
    scope.device = t[offset + kDmarScopeDeviceOffset];
    scope.function = t[offset + kDmarScopeFunctionOffset];
    structure->scopes.push_back(scope);
    // Only the first path entry is kept; longer paths are skipped here, so a scope of length 10 at
    // 64 is followed by one at 74.
    offset += scope.length;
  }
  return true;
}

}  // namespace

// The pointers lead into `structures`: they hold only while this DmarInfo lives and that vector is
// unchanged.
std::vector<const DmarStructureInfo*> DmarInfo::OfType(uint16_t type) const {
  std::vector<const DmarStructureInfo*> found;
  for (const DmarStructureInfo& s : structures) {
    if (s.type == type) {
      found.push_back(&s);
    }
  }
  return found;
}

DmarInfo DecodeDmar(const std::vector<uint8_t>& t) {
  DmarInfo info;
  // The size test must come first, because Text reads its four bytes unchecked.
  if (t.size() < kDmarHeaderSize || Text(t, 0, 4) != "DMAR") {
    info.error = "not a DMAR table of at least 48 bytes";
    return info;
  }
  info.length = GetLe32(t.data(), kAcpiHeaderLengthOffset);
  info.checksum = t[kAcpiHeaderChecksumOffset];
  info.oem_id = Text(t, kAcpiHeaderOemIdOffset, sizeof(EFI_ACPI_DESCRIPTION_HEADER::OemId));
  info.oem_table_id = GetLe64(t.data(), kAcpiHeaderOemTableIdOffset);
  info.oem_revision = GetLe32(t.data(), kAcpiHeaderOemRevisionOffset);
  info.creator_id =
      Text(t, kAcpiHeaderCreatorIdOffset, sizeof(EFI_ACPI_DESCRIPTION_HEADER::CreatorId));
  info.creator_revision = GetLe32(t.data(), kAcpiHeaderCreatorRevisionOffset);
  info.host_address_width = t[kDmarHostAddressWidthOffset];
  info.flags = t[kDmarFlagsOffset];
  // The header fields are already filled, so a caller can still show them. Bytes beyond the stated
  // length are ignored.
  if (info.length < kDmarHeaderSize || info.length > t.size()) {
    info.error = "header length " + std::to_string(info.length) + " outside the buffer";
    return info;
  }
  // The sum wraps at 256, so bytes adding up to 0x300 count as zero. A wrong checksum is only
  // recorded and does not stop the decoding.
  uint8_t sum = 0;
  for (size_t i = 0; i < info.length; ++i) {
    sum = static_cast<uint8_t>(sum + t[i]);
  }
  info.checksum_valid = sum == 0;
  size_t offset = kDmarHeaderSize;
  while (offset < info.length) {
    if (info.length - offset < kDmarStructHeaderSize) {
      info.error = "structure at " + std::to_string(offset) + " is cut off";
      return info;
    }
    DmarStructureInfo s;
    s.offset = static_cast<uint32_t>(offset);
    s.type = GetLe16(t.data(), offset + kDmarStructTypeOffset);
    s.length = GetLe16(t.data(), offset + kDmarStructLengthOffset);
    // The smallest length this type may have; other types need just the common header, and their
    // bodies are skipped.
    size_t header = s.type == kDmarTypeDrhd   ? kDrhdHeaderSize
                    : s.type == kDmarTypeRmrr ? kRmrrHeaderSize
                                              : kDmarStructHeaderSize;
    if (s.length < header || offset + s.length > info.length) {
      info.error = DmarStructureName(s.type) + " at " + std::to_string(offset) + " has length " +
                   std::to_string(s.length);
      return info;
    }
    if (s.type == kDmarTypeDrhd) {
      s.flags = t[offset + kDrhdFlagsOffset];
      s.segment = GetLe16(t.data(), offset + kDrhdSegmentOffset);
      s.base = GetLe64(t.data(), offset + kDrhdRegisterBaseOffset);
    } else if (s.type == kDmarTypeRmrr) {
      s.segment = GetLe16(t.data(), offset + kRmrrSegmentOffset);
      s.base = GetLe64(t.data(), offset + kRmrrBaseOffset);
      s.limit = GetLe64(t.data(), offset + kRmrrLimitOffset);
    }
    if ((s.type == kDmarTypeDrhd || s.type == kDmarTypeRmrr) &&
        !ReadScopes(t, offset + header, offset + s.length, &s, &info.error)) {
      return info;
    }
    // Added only after its scopes were read, so a structure with a bad scope is missing from the
    // list.
    info.structures.push_back(s);
    offset += s.length;
  }
  info.valid = true;
  return info;
}

std::string DmarStructureName(uint16_t type) {
  static const char* const kNames[] = {"DRHD", "RMRR", "ATSR", "RHSA", "ANDD", "SATC"};
  // The array index is the type number, so the order of the names matters.
  if (type < sizeof(kNames) / sizeof(kNames[0])) {
    return kNames[type];
  }
  return "type " + std::to_string(type);
}

std::string DmarScopeTypeName(uint8_t type) {
  switch (type) {
    case kDmarScopePciEndpoint:
      return "endpoint";
    case kDmarScopePciBridge:
      return "bridge";
    case kDmarScopeIoApic:
      return "I/O APIC";
    case kDmarScopeHpet:
      return "HPET";
    case kDmarScopeAcpiNamespaceDevice:
      return "ACPI device";
    default:
      return "type " + std::to_string(type);
  }
}

}  // namespace sim
