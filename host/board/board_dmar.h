// Board-file sections of the DMAR update and the Legacy Region 2 protocol:
//
//   [policy.misc]                       # SaMiscConfig
//   present = true
//   rmrr_usb = { base = 0x3B000000, limit = 0x3B0FFFFF }     # behind the pointer at 0x1C
//   rmrr_other = { base = 0x3C000000, limit = 0x3C3FFFFF }   # behind the pointer at 0x28
//   discrete_platform_config = 0                             # u32 at 0x30
//
//   [hob.ioapic_hpet]                   # IoApicHpetHob
//   present = true
//   ioapic = "240/31/0"
//   hpet = "0/31/0"
//
//   [[legacy_region_call]]              # run after Ready to Boot, results in the report
//   service = "UnLock"                  # "Decode", "Lock", "BootLock" or "UnLock"
//   start = 0xC0000
//   length = 0x8000
//   on = true                           # Decode only
#pragma once

#include "host/board/board.h"
#include "host/board/toml_fields.h"

namespace sim {

// [policy.misc] inside the reader of [policy].
void ReadSaMiscConfigSection(FieldReader& policy, Board* board);
// [hob.ioapic_hpet] inside the reader of [hob].
void ReadIoApicHpetHobSection(FieldReader& hob, Board* board);
// Every [[legacy_region_call]] of the board file (appending).
void ReadLegacyRegionCallSections(FieldReader& root, Board* board);

// The Legacy Region 2 services a board may call.
bool IsLegacyRegionService(const std::string& name);

// A call written on the command line: SERVICE:START:LENGTH, and for Decode a fourth field "on"
// or "off" (default "on"); numbers in decimal or 0x hex. False with *error on bad text.
bool ParseLegacyRegionCallText(const std::string& text, LegacyRegionCallSpec* call,
                               std::string* error);

}  // namespace sim
