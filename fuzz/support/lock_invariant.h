// What every boot leaves by Ready to Boot, whatever order the events came in: the host bridge's
// lock bit set and its write recorded in the S3 boot script, or an error in the driver's log
// that says why not.
#pragma once

#include <string>
#include <vector>

#include "host/boot/platform.h"

namespace fuzz {

void CheckHostBridgeLock(sim::Platform& platform, std::vector<std::string>* out);

}  // namespace fuzz
