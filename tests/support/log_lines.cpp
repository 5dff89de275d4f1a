/*
 * Searches and prints the debug log lines held at the moment of the call, for test checks and
 * their failure messages.
 */
#include "tests/support/log_lines.h"

#include "host/firmware/debug_log_host.h"

namespace sim::test {

bool Logged(UINTN level, std::initializer_list<std::string> texts) {
  for (const DebugLogLine& line : DebugLogLines()) {
    if (line.level != level) {
      continue;
    }
    bool all = true;
    for (const std::string& text : texts) {
      // The texts must share one line, in no set order; an empty list matches the first line of
      // the level.
      all = all && line.text.find(text) != std::string::npos;
    }
    if (all) {
      return true;
    }
  }
  return false;
}

std::string LogText() {
  std::string text;
  for (const DebugLogLine& line : DebugLogLines()) {
    text += DebugLevelName(line.level) + ": " + line.text + "\n";
  }
  return text;
}

}  // namespace sim::test
