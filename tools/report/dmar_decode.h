// A reader of DMA-remapping reporting tables (DMAR) for reports and tests: the header fields
// and every remapping structure with its device scopes, found by walking the structures by
// their own lengths (independent of any fixed template layout).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/acpi/dmar_layout.h"

namespace sim {

struct DmarScopeInfo {
  uint8_t type = 0;  // 1 endpoint, 2 bridge, 3 I/O APIC, 4 HPET, 5 ACPI namespace device
  uint8_t length = 0;
  uint8_t enumeration_id = 0;
  uint8_t start_bus = 0;
  uint8_t device = 0;    // of the first path entry
  uint8_t function = 0;  // of the first path entry
};

struct DmarStructureInfo {
  uint32_t offset = 0;  // in the table
  uint16_t type = 0;    // 0 DRHD, 1 RMRR, others kept by type only
  uint16_t length = 0;
  uint8_t flags = 0;     // DRHD
  uint16_t segment = 0;  // DRHD, RMRR
  uint64_t base = 0;     // DRHD register base, RMRR region base
  uint64_t limit = 0;    // RMRR limit (inclusive)
  std::vector<DmarScopeInfo> scopes;
};

struct DmarInfo {
  bool valid = false;
  std::string error;  // why the table could not be read to its end
  uint32_t length = 0;
  uint8_t checksum = 0;
  bool checksum_valid = false;
  std::string oem_id;
  uint64_t oem_table_id = 0;
  uint32_t oem_revision = 0;
  std::string creator_id;
  uint32_t creator_revision = 0;
  uint8_t host_address_width = 0;
  uint8_t flags = 0;
  std::vector<DmarStructureInfo> structures;

  // Structures of one type, in table order.
  std::vector<const DmarStructureInfo*> OfType(uint16_t type) const;
};

DmarInfo DecodeDmar(const std::vector<uint8_t>& table);

// "DRHD", "RMRR", "ATSR", ... or "type N".
std::string DmarStructureName(uint16_t type);
// "endpoint", "bridge", "I/O APIC", "HPET", "ACPI device" or "type N".
std::string DmarScopeTypeName(uint8_t type);

}  // namespace sim
