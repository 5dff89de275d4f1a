#include "host/inputs/pool_copy.h"

#include <cstring>

namespace sim {

void* CopyToPlatformPool(DxeEnvironment& dxe, const void* data, size_t size) {
  void* memory = dxe.AllocatePool(EfiBootServicesData, size, Owner::kPlatform);
  std::memcpy(memory, data, size);
  return memory;
}

}  // namespace sim
