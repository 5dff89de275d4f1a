// Boards and helpers shared by the DMAR tests: a board whose every DMAR input has a known value,
// the compiled template, and the DMAR tables the ACPI table service holds.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/board/board.h"
#include "host/boot/platform.h"
#include "tools/report/dmar_decode.h"

namespace sim::test {

// The compiled 208-byte template (fixtures/Dmar.dsl).
std::vector<uint8_t> DmarTemplateBytes();

// A board for DMAR runs: integrated graphics at 0/2/0, USB functions 0/20/0 and 0/20/1, the
// host-interface function 0/22/7, interrupt remapping supported, both RMRR ranges set, the
// IoApicHpetHob present, the PCD value set, PCI enumeration never signalled (tests call
// UpdateDmarTable themselves), and one firmware volume whose DMAR file holds the template.
Board DmarBoard();

// A platform for the board after its entry point and `runs` calls of UpdateDmarTable.
std::unique_ptr<Platform> RunDmar(const Board& board, int runs = 1);

// Replaces the DMAR file's raw sections.
void SetDmarSections(Board* board, const std::vector<std::vector<uint8_t>>& sections);
// Drops a PCI function from the board (it then reads as all ones).
void RemoveFunction(Board* board, PciLocation location);

// The DMAR tables the ACPI table service holds installed now, in installation order.
std::vector<std::vector<uint8_t>> InstalledDmars(Platform& platform);
// Every DMAR table ever installed (uninstalled ones included).
size_t DmarInstallCount(Platform& platform);

// The one installed DMAR, decoded; fails the test (and returns an empty table) otherwise.
DmarInfo OnlyInstalledDmar(Platform& platform);

// Scopes as (device, function) pairs, for comparisons.
std::vector<std::pair<int, int>> ScopeLocations(const DmarStructureInfo& structure);

}  // namespace sim::test
