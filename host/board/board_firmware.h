// Board-file firmware volumes: [[firmware_volume]] tables with [[firmware_volume.file]] entries
// whose raw sections come from compiled fixtures, files next to the board, or hex text.
//
//   [[firmware_volume]]
//   [[firmware_volume.file]]
//   name = "SaSsdt"
//   guid = "CA89914D-2317-452E-B245-36C6FB77A9C6"
//   read_file_status = "EFI_WARN_STALE_DATA"          # optional, a warning
//   sections = [ { fixture = "SaSsdt" },              # fixtures/SaSsdt.asl, built in
//                { file = "tables/extra.aml" },       # relative to the board file
//                { hex = "53 53 44 54 ...", status = "EFI_WARN_BUFFER_TOO_SMALL" } ]
#pragma once

#include <string>

#include "driver/platform/uefi_base.h"
#include "host/board/board.h"
#include "host/board/toml_fields.h"

namespace sim {

// Reads every [[firmware_volume]] of root into board->firmware_volumes (appending). Returns false
// after reporting the first problem through root's errors.
bool ParseFirmwareVolumes(FieldReader& root, Board* board);

// The compiled fixture <name>.aml; false (with *error) when it cannot be read.
bool ReadFixture(const std::string& name, std::vector<uint8_t>* bytes, std::string* error);

// "53 53 44 54", "53534454" or "0x53, 0x53": pairs of hex digits, with blanks, commas and 0x
// prefixes between bytes. False (with *error) on anything else.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* bytes, std::string* error);

// The standard name of a status ("EFI_WARN_STALE_DATA"), or its hex value when unnamed; and the
// reverse for the names this platform knows (false for an unknown name).
std::string StatusName(EFI_STATUS status);
bool ParseStatusName(const std::string& name, EFI_STATUS* status);

}  // namespace sim
