/*
 * Builds ACPI tables and AML fragments as plain byte vectors, wraps such bytes as sections, files
 * and volumes of a simulated board, and searches or reads bytes back. Data usually flows outward:
 * bytes go into a section, sections into a file, and volumes of files onto a copy of the default
 * board. The helpers share no state, and each returns a new value. The read helpers do no bounds
 * checks, so callers pass offsets that lie inside the buffer.
 */
#include "tests/support/acpi_fixtures.h"

#include <algorithm>
#include <cstring>

#include "host/board/board_loader.h"

namespace sadxe_test {

std::vector<uint8_t> AcpiTable(const std::string& signature, const std::string& oem_table_id8,
                               const std::vector<uint8_t>& body) {
  // The table's size is known up front: the 36-byte header and the body, allocated once. (Growing
  // a full 36-byte vector by the body instead made GCC 12 at -O3 warn, -Warray-bounds, about
  // libstdc++'s copy into the reallocated storage.)
  constexpr size_t kHeaderSize = 36;
  std::vector<uint8_t> table(kHeaderSize + body.size(), 0);
  // The zero fill and the min make odd lengths harmless: a three-letter signature leaves byte 3
  // zero, and a longer one is cut to four.
  std::memcpy(table.data(), signature.data(), std::min<size_t>(4, signature.size()));
  table[8] = 2;  // revision
  // Copies six bytes without the terminator, filling offsets 10 to 15 right up to the OEM table ID
  // at 16.
  std::memcpy(table.data() + 10, "VEXIL ", 6);
  std::memcpy(table.data() + 16, oem_table_id8.data(), std::min<size_t>(8, oem_table_id8.size()));
  std::copy(body.begin(), body.end(), table.begin() + kHeaderSize);
  // Length counts header and body together: a 10-byte body gives 46.
  uint32_t length = static_cast<uint32_t>(table.size());
  std::memcpy(table.data() + 4, &length, 4);
  return table;
}

std::vector<uint8_t> SaNvsRegionAml(uint32_t offset, uint16_t length) {
  std::vector<uint8_t> aml = {0x5B, 0x80, 'S', 'A', 'N', 'V', 0x00, 0x0C};
  // Low byte first, as AML stores integers: 0xFFFF0000 becomes 00 00 FF FF. The whole region
  // definition is 15 bytes long.
  for (int i = 0; i < 4; ++i)
    aml.push_back(static_cast<uint8_t>(offset >> (8 * i)));
  aml.push_back(0x0B);
  aml.push_back(static_cast<uint8_t>(length));
  aml.push_back(static_cast<uint8_t>(length >> 8));
  return aml;
}

long FindName(const std::vector<uint8_t>& bytes, const std::string& name, size_t from) {
  // Adding on the left avoids an unsigned subtraction that would wrap when the name is longer than
  // the bytes.
  for (size_t i = from; i + name.size() <= bytes.size(); ++i) {
    if (std::memcmp(bytes.data() + i, name.data(), name.size()) == 0) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The section's status is kept apart from the file's read_file_status, so a test can make a single
// section fail or the whole file read.
sim::FirmwareSectionSpec Section(std::vector<uint8_t> bytes, EFI_STATUS status) {
  sim::FirmwareSectionSpec section;
  section.data = std::move(bytes);
  section.source = "test";
  section.status = status;
  return section;
}

sim::FirmwareFileSpec File(const EFI_GUID& guid, std::vector<sim::FirmwareSectionSpec> sections,
                           EFI_STATUS read_file_status) {
  sim::FirmwareFileSpec file;
  file.guid = guid;
  file.name = "test file";
  file.raw_sections = std::move(sections);
  file.read_file_status = read_file_status;
  return file;
}

sim::Board BoardWithVolumes(std::vector<sim::FirmwareVolumeSpec> volumes) {
  sim::Board board = sim::DefaultBoard();
  board.firmware_volumes = std::move(volumes);
  return board;
}

// Copying with memcpy allows an offset of any alignment. The caller must ensure that offset + 4 is
// within the vector.
uint32_t Read32(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

uint16_t Read16(const std::vector<uint8_t>& bytes, size_t offset) {
  uint16_t value;
  std::memcpy(&value, bytes.data() + offset, 2);
  return value;
}

}  // namespace sadxe_test
