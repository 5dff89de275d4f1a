// The GraphicsConfig block.
#include "host/inputs/config_blocks.h"
#include "host/inputs/input_layouts.h"
#include "host/inputs/little_endian.h"
#include "host/inputs/pool_copy.h"
#include "host/inputs/rom_images.h"

namespace sim {

namespace {

using layout::GraphicsConfig;
constexpr size_t kGopVersionUnits = 16;

}  // namespace

std::vector<uint8_t> GraphicsConfigBlock(const GraphicsConfigSpec& spec, DxeEnvironment& dxe) {
  std::vector<uint8_t> block(GraphicsConfig::kSize, 0);
  uint8_t* bytes = block.data();
  PutLe32(bytes, GraphicsConfig::kVbtSize, spec.vbt_size);
  if (spec.vbt) {
    PutLe64(bytes, GraphicsConfig::kVbtAddress,
            reinterpret_cast<uintptr_t>(CopyToPlatformPool(dxe, BuildVbt(*spec.vbt))));
  }
  PutLe8(bytes, GraphicsConfig::kPlatformConfig, spec.platform_config);
  PutLe8(bytes, GraphicsConfig::kBacklightControlMode, spec.backlight_control_mode);
  PutLe8(bytes, GraphicsConfig::kPanelType, spec.panel_type);
  PutLe32(bytes, GraphicsConfig::kPlatformEvents, spec.platform_events);
  for (size_t i = 0; i < spec.gop_version_field.size() && i < kGopVersionUnits; ++i) {
    PutLe16(bytes, GraphicsConfig::kGopVersion + 2 * i, spec.gop_version_field[i]);
  }
  PutLe8(bytes, GraphicsConfig::kAlsEnable, spec.als_enable);
  PutLe8(bytes, GraphicsConfig::kDisplayPipeCount, spec.display_pipe_count);
  PutLe8(bytes, GraphicsConfig::kPanelScaling, spec.panel_scaling);
  PutLe8(bytes, GraphicsConfig::kPowerConservation, spec.power_conservation_level);
  for (size_t i = 0; i < spec.backlight_level_map.size(); ++i) {
    PutLe16(bytes, GraphicsConfig::kBacklightLevelMap + 2 * i, spec.backlight_level_map[i]);
  }
  return block;
}

}  // namespace sim
