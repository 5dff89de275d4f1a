// Copies of firmware inputs that end where an inaccessible page begins, so that a read one byte
// past the input faults at once instead of reading whatever memory follows it.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

class DxeEnvironment;

// Allocates pages in the arena (platform-owned, boot-services data), copies Bytes 8-byte aligned
// so that they end at the last accessible byte (up to 7 bytes before it when their size is not a
// multiple of 8), and makes the page above inaccessible. nullptr when the arena
// has no room.
void* CopyBeforeGuardPage(DxeEnvironment& dxe, const std::vector<uint8_t>& bytes);
// Makes every guard page accessible again (before the arena is cleared for the next boot).
void ReleaseGuardPages();

}  // namespace sim
