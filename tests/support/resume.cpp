/*
 * Resets the simulated machine and then restores the host bridge's base registers, in that order.
 */
#include "tests/support/resume.h"

#include "driver/platform/sa_regs.h"

namespace sim::test {

void PowerCycleForResume(sim::Platform& platform) {
  sim::Machine& machine = platform.machine();
  machine.ResetToPowerOn();
  // A machine without a function at 0/0/0 gets only the reset.
  if (sim::PciFunction* host_bridge = machine.FindFunction({0, 0, 0})) {
    const sim::HostBridgeSpec& spec = platform.board().host_bridge;
    host_bridge->config().Set32(kHostBridgePciExBar, spec.pciexbar);
    // The 64-bit base is written as two 32-bit halves.
    host_bridge->config().Set32(kHostBridgeMchBar, static_cast<uint32_t>(spec.mchbar));
    host_bridge->config().Set32(kHostBridgeMchBarHigh, static_cast<uint32_t>(spec.mchbar >> 32));
  }
}

}  // namespace sim::test
