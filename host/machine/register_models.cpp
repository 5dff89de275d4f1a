/*
 * Sets which configuration bits a write may change, which a written 1 clears and which can only be
 * set, by handing masks to the function's ConfigSpace. ApplyStandardHeaderModel picks its masks
 * from the header type byte, so that byte must be stored before the call. ApplyRegisterInits alone
 * stores values as well as masks.
 */
#include "host/machine/register_models.h"

namespace sim {

namespace {
// The command bits a function lets software change.
constexpr uint32_t kCommandWritable = kPciCommandIoSpace | kPciCommandMemorySpace |
                                      kPciCommandBusMaster | kPciCommandParityErrorResponse |
                                      kPciCommandSerrEnable | kPciCommandInterruptDisable;
static_assert(kCommandWritable == 0x0547, "command bits");
}  // namespace

void ApplyStandardHeaderModel(PciFunction& function) {
  ConfigSpace& config = function.config();
  config.SetWritable(kPciCommand, 2, kCommandWritable);
  bool bridge = (config.Read(kPciHeaderType, 1) & kPciHeaderTypeLayoutMask) == kPciHeaderTypeBridge;
  // A type 1 header has two BARs. Offsets 0x18 to 0x27, which are BAR2 to BAR5 in a type 0 header,
  // hold its bus numbers and windows, so the larger count would put BAR masks on those.
  uint32_t bars = bridge ? kPciBridgeBaseAddressCount : kPciDeviceBaseAddressCount;
  for (uint32_t i = 0; i < bars; ++i) {
    config.SetWritable(PciBaseAddress(i), 4, 0xFFFFFFF0);
  }
  if (bridge) {
    config.SetWritable(kPciBridgeBusNumbers, 4, 0x00FFFFFF);
    // The low four bits of each field report the addressing type and stay read-only.
    config.SetWritable(kPciBridgeIoBaseLimit, 2, 0xF0F0);
    config.SetWritable(kPciBridgeMemoryBaseLimit, 4, 0xFFF0FFF0);
    config.SetWritable(kPciBridgePrefetchableBaseLimit, 4, 0xFFF0FFF0);
    config.SetWritable(kPciBridgePrefetchableBaseUpper, 4, 0xFFFFFFFF);
    config.SetWritable(kPciBridgePrefetchableLimitUpper, 4, 0xFFFFFFFF);
  }
  config.SetWritable(kPciInterruptLine, 1, 0xFF);
  config.SetWriteOneToClear(kPciStatus, 2, kPciStatusErrorBits);
  if (bridge) {
    config.SetWriteOneToClear(kPciBridgeSecondaryStatus, 2, kPciStatusErrorBits);
  }
}

void ApplyHostBridgeModel(PciFunction& host_bridge) {
  ConfigSpace& config = host_bridge.config();
  // Bit 0 and the bits from 15 up can change, so writing 0xFED17FFF sets them to 0xFED10001.
  config.SetWritable(kHostBridgeMchBar, 4, 0xFFFF8001);
  config.SetWritable(kHostBridgeMchBarHigh, 4, 0x0000007F);
  config.SetWritable(kHostBridgeGraphicsControl, 2, 0xFFC2);
  config.SetWritable(kHostBridgeDeviceEnable, 4, 0x0000001F);
  config.SetWritable(kHostBridgePciExBar, 4, 0xFC000007);
  config.SetWritable(kHostBridgePciExBarHigh, 4, 0x0000007F);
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

void ApplyRegisterInits(ConfigSpace& config, const std::vector<RegisterInit>& inits) {
  for (const RegisterInit& init : inits) {
    switch (init.width) {
      case 1:
        config.Set8(init.offset, static_cast<uint8_t>(init.value));
        break;
      case 2:
        config.Set16(init.offset, static_cast<uint16_t>(init.value));
        break;
      default:
        config.Set32(init.offset, init.value);
        break;
    }
    // Tests whether a mask was given, not its value: a mask of 0 is still applied.
    if (init.writable) {
      config.SetWritable(init.offset, init.width, *init.writable);
    }
  }
}

}  // namespace sim
