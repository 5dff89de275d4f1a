// Test helpers for the ACPI and PCI-enumeration tests: ACPI tables built byte by byte, firmware
// files of raw sections, and boards that carry them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/platform/uefi_base.h"
#include "host/board/board.h"

namespace sadxe_test {

// A table of the given signature and 8-byte OEM table ID (exactly eight bytes, zero bytes
// written as '\0'), with body after the 36-byte header; Length is set, the checksum left 0.
std::vector<uint8_t> AcpiTable(const std::string& signature, const std::string& oem_table_id8,
                               const std::vector<uint8_t>& body);

// The AML of an operation region "SANV" in system memory with a dword offset and a word length
// (5B 80 'SANV' 00 0C offset32 0B length16).
std::vector<uint8_t> SaNvsRegionAml(uint32_t offset = 0xFFFF0000, uint16_t length = 0xAA55);
// Offset of the first "SANV" in bytes at or after `from`, or -1.
long FindName(const std::vector<uint8_t>& bytes, const std::string& name, size_t from = 0);

// Concatenation helper for bodies.
std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts);

sim::FirmwareSectionSpec Section(std::vector<uint8_t> bytes, EFI_STATUS status = EFI_SUCCESS);
sim::FirmwareFileSpec File(const EFI_GUID& guid, std::vector<sim::FirmwareSectionSpec> sections,
                           EFI_STATUS read_file_status = EFI_SUCCESS);

// The default board with its firmware volumes replaced by the given ones.
sim::Board BoardWithVolumes(std::vector<sim::FirmwareVolumeSpec> volumes);

uint32_t Read32(const std::vector<uint8_t>& bytes, size_t offset);
uint16_t Read16(const std::vector<uint8_t>& bytes, size_t offset);

}  // namespace sadxe_test
