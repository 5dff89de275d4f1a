#include "host/machine/register_models.h"

namespace sim {

namespace {
constexpr uint32_t kCommand = 0x04;
constexpr uint32_t kCommandWritable = 0x0547;  // I/O, memory, bus master, parity, SERR, INTx off
constexpr uint32_t kBar0 = 0x10;
constexpr uint32_t kHeaderType = 0x0E;
constexpr uint32_t kBusNumbers = 0x18;  // primary, secondary, subordinate, latency (type 1)
constexpr uint32_t kInterruptLine = 0x3C;
constexpr uint32_t kIgdSwsci = 0xE8;
constexpr uint32_t kIgdOpRegionAddress = 0xFC;
}  // namespace

void ApplyStandardHeaderModel(PciFunction& function) {
  ConfigSpace& config = function.config();
  config.SetWritable(kCommand, 2, kCommandWritable);
  bool bridge = (config.Read(kHeaderType, 1) & 0x7F) == 1;
  int bars = bridge ? 2 : 6;
  for (int i = 0; i < bars; ++i) {
    config.SetWritable(kBar0 + 4 * i, 4, 0xFFFFFFF0);
  }
  if (bridge) {
    config.SetWritable(kBusNumbers, 4, 0x00FFFFFF);
    config.SetWritable(0x1C, 2, 0xF0F0);      // I/O base and limit
    config.SetWritable(0x20, 4, 0xFFF0FFF0);  // memory base and limit
    config.SetWritable(0x24, 4, 0xFFF0FFF0);  // prefetchable base and limit
    config.SetWritable(0x28, 4, 0xFFFFFFFF);  // prefetchable base and limit, upper halves
    config.SetWritable(0x2C, 4, 0xFFFFFFFF);
  }
  config.SetWritable(kInterruptLine, 1, 0xFF);
}

void ApplyHostBridgeModel(PciFunction& host_bridge) {
  ConfigSpace& config = host_bridge.config();
  config.SetWritable(kHostBridgeMchBar, 4, 0xFFFF8001);
  config.SetWritable(kHostBridgeMchBar + 4, 4, 0x0000007F);
  config.SetWritable(kHostBridgeGraphicsControl, 2, 0xFFC2);
  config.SetWritable(kHostBridgeDeviceEnable, 4, 0x0000001F);
  config.SetWritable(kHostBridgePciExBar, 4, 0xFC000007);
  config.SetWritable(kHostBridgePciExBar + 4, 4, 0x0000007F);
  for (uint32_t i = 0; i < kHostBridgePamCount; ++i) {
    config.SetWritable(kHostBridgePam0 + i, 1, 0xFF);
  }
  config.SetSetOnly(kHostBridgeLock, 1, kHostBridgeLockBit);
  config.SetWritable(kHostBridgeTolud, 4, 0xFFF00001);
}

void ApplyIgdModel(PciFunction& igd) {
  igd.config().SetWritable(kIgdSwsci, 4, 0xFFFFFFFF);
  igd.config().SetWritable(kIgdOpRegionAddress, 4, 0xFFFFFFFF);
}

}  // namespace sim
