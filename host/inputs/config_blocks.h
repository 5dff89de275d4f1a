// The SaPolicy configuration blocks of a board, one builder per block. Each gives the whole
// block, its header left zero for the table builder (sa_policy.h) to fill; memory a block points
// to (the VBT, the override tables, the reserved ranges) is placed in platform pool memory of
// dxe. The offsets are host/inputs/input_layouts.h's, never the driver's.
#pragma once

#include <cstdint>
#include <vector>

#include "host/board/board.h"
#include "host/firmware/dxe.h"

namespace sim {

std::vector<uint8_t> GraphicsConfigBlock(const GraphicsConfigSpec& spec, DxeEnvironment& dxe);
std::vector<uint8_t> PcieConfigBlock(const PcieConfigSpec& spec, DxeEnvironment& dxe);
std::vector<uint8_t> SaMiscConfigBlock(const SaMiscConfigSpec& spec, DxeEnvironment& dxe);
std::vector<uint8_t> SwitchableGraphicsConfigBlock(const SwitchableGraphicsConfigSpec& spec);

}  // namespace sim
