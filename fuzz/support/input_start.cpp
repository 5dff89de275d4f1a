/*
 * Clears the debug log for any input, and an access log only for a non-null platform.
 */
#include "fuzz/support/input_start.h"

#include "host/firmware/debug_log_host.h"

namespace fuzz {

void StartInput(sim::Platform* kept_platform) {
  ClearDebugLog();
  if (kept_platform != nullptr) {
    kept_platform->machine().ClearLog();
  }
}

}  // namespace fuzz
