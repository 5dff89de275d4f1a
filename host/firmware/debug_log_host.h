// The host backend of the driver's debug log: every message the driver prints is kept, in
// order, with its level, so reports can show them and tests can check that a failure was
// logged. The log belongs to the process; ClearDebugLog empties it (each simulated boot does).
#pragma once

#include <string>
#include <vector>

#include "driver/platform/uefi_base.h"

struct DebugLogLine {
  UINTN level;       // kDebugError, kDebugWarn, kDebugInfo or kDebugVerbose
  std::string text;  // the formatted message, without its trailing newline
};

const std::vector<DebugLogLine>& DebugLogLines();
VOID ClearDebugLog();

// "error", "warning", "info", "verbose" (or "level 0x..." for other masks).
std::string DebugLevelName(UINTN level);
