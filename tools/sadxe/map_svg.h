// The SVG picture `sadxe map --svg` draws: the system addresses, the DRAM behind them and each
// channel's part, one column each (each to its own scale), bands from system blocks to their
// DRAM, and every block's range and size as a tooltip.
#pragma once

#include <string>

#include "host/board/board.h"
#include "host/memory/memory_map.h"

namespace sadxe {

std::string MapSvg(const sim::Board& board, const sim::MemoryMapView& view);

}  // namespace sadxe
