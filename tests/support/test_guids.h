// GUIDs that name nothing: arbitrary values for tests of GUID matching (protocol database,
// configuration table, block lookup), one place for each.
#pragma once

#include "driver/platform/uefi_base.h"

namespace sim::test {

constexpr EFI_GUID kArbitraryGuidA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kArbitraryGuidB = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

}  // namespace sim::test
