// The board-file sections that each subsystem reads with its own parser. board_sections.cpp calls
// them; a subsystem adds its call there.
#pragma once

#include "host/board/board.h"
#include "host/board/toml_fields.h"

namespace sim {

// Further tables inside [policy] (SaMiscConfig, ...).
void ReadPolicySections(FieldReader& policy, Board* board);
// Further tables inside [hob] (IoApicHpetHob, ...).
void ReadHobSections(FieldReader& hob, Board* board);
// Further top-level tables ([memory], [[firmware_volume]], [[legacy_region_call]], ...).
void ReadBoardSections(FieldReader& root, Board* board);

// One `register` entry of a function table ([[pci]], [[pcie]]): offset, width, value, writable.
void ReadRegisterInit(FieldReader reg, std::vector<RegisterInit>* out);

}  // namespace sim
