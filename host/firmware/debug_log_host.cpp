/*
 * Keeps debug messages in one process-wide list, which the writer appends to and the other
 * functions read or empty.
 */
#include "host/firmware/debug_log_host.h"

#include <cstdio>

#include "driver/platform/debug_log.h"

namespace {

// A function-local static is built on first use, so logging works even during static
// initialization.
std::vector<DebugLogLine>& Lines() {
  static std::vector<DebugLogLine> lines;
  return lines;
}

}  // namespace

VOID DebugLogWrite(UINTN ErrorLevel, const CHAR8* Message) {
  std::string text = Message != nullptr ? Message : "";
  // Strips all trailing line breaks, so "x\r\n" becomes "x"; a message of only newlines is kept as
  // an empty line.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  Lines().push_back(DebugLogLine{ErrorLevel, std::move(text)});
}

const std::vector<DebugLogLine>& DebugLogLines() {
  return Lines();
}

VOID ClearDebugLog() {
  Lines().clear();
}

std::string DebugLevelName(UINTN level) {
  switch (level) {
    case kDebugError:
      return "error";
    case kDebugWarn:
      return "warning";
    case kDebugInfo:
      return "info";
    case kDebugVerbose:
      return "verbose";
    default: {
      char name[32];
      std::snprintf(name, sizeof(name), "level 0x%llx", static_cast<unsigned long long>(level));
      return name;
    }
  }
}
