// The board's [s3] table: `restored_by_platform`, the registers the platform restores on resume
// by other means, as "SPACE:REGISTER" strings.
#pragma once

#include <string>

#include "host/board/board.h"
#include "host/board/toml_fields.h"

namespace sim {

void ReadS3Section(FieldReader& root, Board* board);

// "0/2/0:bar0", "0/0/0:0x80", "mchbar:host_latency", "io:0xCF8", "msr:0xE2" -> selector; false
// with *error set on bad text or a register name the space does not have.
bool ParseRegisterSelector(const std::string& text, RegisterSelector* out, std::string* error);

}  // namespace sim
