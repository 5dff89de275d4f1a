// Each input starts from a clean process: what the driver and the simulated platform keep for
// the process (the driver's debug log, and the access log of a platform booted once and kept
// across inputs) is emptied, or a long run grows it without end.
#pragma once

#include "host/boot/platform.h"

namespace fuzz {

// Empties the debug log and, when a kept platform is given, its machine's access log.
void StartInput(sim::Platform* kept_platform = nullptr);

}  // namespace fuzz
