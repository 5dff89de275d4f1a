/*
 * Searches the captured debug log for a piece of text, so a test can check what was logged.
 */
#include "tests/graphics/graphics_test_support.h"

#include "host/firmware/debug_log_host.h"

namespace graphics_test {

bool LogHas(const std::string& text) {
  for (const DebugLogLine& line : DebugLogLines()) {
    if (line.text.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace graphics_test
