// The SwitchableGraphicsConfig block.
#include "host/inputs/config_blocks.h"
#include "host/inputs/input_layouts.h"

namespace sim {

// The two options are independent bits of one byte, so both, one or neither may be set. The rest
// of the block stays zero, whatever the spec says.
std::vector<uint8_t> SwitchableGraphicsConfigBlock(const SwitchableGraphicsConfigSpec& spec) {
  using layout::SwitchableGraphicsConfig;
  std::vector<uint8_t> block(SwitchableGraphicsConfig::kSize, 0);
  block[SwitchableGraphicsConfig::kVbiosOptions] =
      static_cast<uint8_t>((spec.vbios_search ? SwitchableGraphicsConfig::kVbiosSearch : 0) |
                           (spec.vbios_execute ? SwitchableGraphicsConfig::kVbiosExecute : 0));
  return block;
}

}  // namespace sim
