// The power cycle of an S3 resume up to the boot script, for tests that replay the script
// themselves (the S3 check does the same with every register the board names).
#pragma once

#include "host/boot/platform.h"

namespace sim::test {

// The machine back at power-on, then PCIEXBAR and MCHBAR programmed again with the board's
// values, as the platform's memory initialisation does before the boot script runs: without
// them neither the configuration window nor the memory-controller block decodes.
void PowerCycleForResume(sim::Platform& platform);

}  // namespace sim::test
