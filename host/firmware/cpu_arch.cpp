/*
 * Builds a CPU protocol interface whose attribute service logs each call in the owning object and
 * returns a preset status.
 */
#include "host/firmware/cpu_arch.h"

#include <cstring>

namespace sim {

CpuArchProtocol::CpuArchProtocol(DxeEnvironment& dxe) {
  instance_ = static_cast<Instance*>(
      dxe.AllocatePool(EfiBootServicesData, sizeof(Instance), Owner::kPlatform));
  // Zeroing leaves the services not assigned below as null pointers.
  std::memset(instance_, 0, sizeof(Instance));
  instance_->protocol.SetMemoryAttributes = SetMemoryAttributes;
  instance_->protocol.NumberOfTimers = 0;
  instance_->protocol.DmaBufferAlignment = 64;
  instance_->owner = this;
}

EFI_STATUS EFIAPI CpuArchProtocol::SetMemoryAttributes(EFI_CPU_ARCH_PROTOCOL* This,
                                                       EFI_PHYSICAL_ADDRESS BaseAddress,
                                                       UINT64 Length, UINT64 Attributes) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The cast works because protocol is the first member of Instance, so both share one address;
  // keep it first.
  CpuArchProtocol* self = reinterpret_cast<Instance*>(This)->owner;
  self->calls_.push_back(MemoryAttributeCall{BaseAddress, Length, Attributes, self->result_});
  return self->result_;
}

}  // namespace sim
