// Checks on the driver's debug log of the current simulated boot.
#pragma once

#include <string>

#include "driver/platform/uefi_base.h"

namespace sim::test {

// TRUE when a line of the given level contains every one of the texts.
bool Logged(UINTN level, std::initializer_list<std::string> texts);
// The whole log, one "level: text" line each, for failure messages.
std::string LogText();

}  // namespace sim::test
