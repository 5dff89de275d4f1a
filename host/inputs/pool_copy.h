// Copies of host bytes in platform-owned pool memory of the simulated DXE environment, where the
// driver reaches them at their own physical address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/firmware/dxe.h"

namespace sim {

void* CopyToPlatformPool(DxeEnvironment& dxe, const void* data, size_t size);
inline void* CopyToPlatformPool(DxeEnvironment& dxe, const std::vector<uint8_t>& bytes) {
  return CopyToPlatformPool(dxe, bytes.data(), bytes.size());
}

}  // namespace sim
