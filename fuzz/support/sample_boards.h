// The sample boards (the built-in default board and every boards/*.toml), loaded once: the
// machines and firmware inputs the whole-boot targets start from. A program with a directory
// sadxe-boards beside it reads the board files there instead of in the source tree.
#pragma once

#include <cstdint>
#include <vector>

#include "host/board/board.h"

namespace fuzz {

const std::vector<sim::Board>& SampleBoards();
// The sample board a fuzzer's choice byte names.
const sim::Board& PickBoard(uint8_t choice);
// The text of each sample board file, the default board's first.
std::vector<std::vector<uint8_t>> SampleBoardTexts();

}  // namespace fuzz
