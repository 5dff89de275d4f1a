/*
 * Derives the memory map below TOLUD from host bridge registers, and does the reverse for the TSEG
 * base. ReadDramLayout steps down from TOLUD, each region ending where the one above it begins.
 */
#include "host/machine/dram_layout.h"

#include <algorithm>

#include "driver/platform/sa_regs.h"
#include "host/machine/machine.h"

namespace sim {

namespace {

// Stops at 0, where plain unsigned subtraction would wrap to a huge address.
uint64_t Below(uint64_t top, uint64_t bytes) {
  return top > bytes ? top - bytes : 0;
}

}  // namespace

std::optional<DramLayout> ReadDramLayout(const Machine& machine) {
  const PciFunction* host_bridge = machine.FindFunction({0, 0, 0});
  if (host_bridge == nullptr) {
    return std::nullopt;
  }
  const ConfigSpace& config = host_bridge->config();
  const uint16_t ggc = static_cast<uint16_t>(config.Read(kHostBridgeGraphicsControl, 2));
  DramLayout layout;
  layout.tolud = config.Read(kHostBridgeTolud, 4) & kHostBridgeToludAddressMask;
  layout.data_stolen_base = Below(layout.tolud, GraphicsDataStolenBytes(ggc));
  layout.gtt_stolen_base = Below(layout.data_stolen_base, GraphicsGttStolenBytes(ggc));
  const uint64_t tseg = config.Read(kHostBridgeTsegBase, 4) & kHostBridgeTsegBaseAddressMask;
  // The minimum keeps tseg_base from rising above the GTT stolen memory, whatever the register
  // holds.
  layout.tseg_base = tseg == 0 ? layout.gtt_stolen_base : std::min(tseg, layout.gtt_stolen_base);
  return layout;
}

uint32_t TsegBaseFor(uint32_t tolud, uint16_t graphics_control, uint64_t tseg_bytes) {
  const uint64_t stolen =
      GraphicsDataStolenBytes(graphics_control) + GraphicsGttStolenBytes(graphics_control);
  const uint64_t top = tolud & kHostBridgeToludAddressMask;
  // An exact fit is refused too, because its base would be 0, which reads as no TSEG.
  if (tseg_bytes == 0 || stolen + tseg_bytes >= top) {
    return 0;
  }
  // With top 0x80000000, 64 MB stolen and an 8 MB TSEG, the base is 0x7B800000.
  return static_cast<uint32_t>(top - stolen - tseg_bytes);
}

}  // namespace sim
