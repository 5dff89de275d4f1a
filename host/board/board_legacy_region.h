// Board-file sections of the Legacy Region 2 calls, and the same calls written on the command
// line:
//
//   [[legacy_region_call]]              # run after Ready to Boot, results in the report
//   service = "UnLock"                  # "Decode", "Lock", "BootLock" or "UnLock"
//   start = 0xC0000
//   length = 0x8000
//   on = true                           # Decode only
#pragma once

#include <string>

#include "host/board/board.h"
#include "host/board/toml_fields.h"

namespace sim {

// Every [[legacy_region_call]] of the board file (appending).
void ReadLegacyRegionCallSections(FieldReader& root, Board* board);

// The Legacy Region 2 services a board may call.
bool IsLegacyRegionService(const std::string& name);

// A call written on the command line: SERVICE:START:LENGTH, and for Decode a fourth field "on"
// or "off" (default "on"); numbers in decimal or 0x hex. False with *error on bad text.
bool ParseLegacyRegionCallText(const std::string& text, LegacyRegionCallSpec* call,
                               std::string* error);

}  // namespace sim
