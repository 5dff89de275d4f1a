// Board-file sections of the DMAR update:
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
#pragma once

#include "host/board/board.h"
#include "host/board/toml_fields.h"

namespace sim {

// [policy.misc] inside the reader of [policy].
void ReadSaMiscConfigSection(FieldReader& policy, Board* board);
// [hob.ioapic_hpet] inside the reader of [hob].
void ReadIoApicHpetHobSection(FieldReader& hob, Board* board);

}  // namespace sim
