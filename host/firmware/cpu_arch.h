// The CPU architectural protocol of the simulated platform. Only SetMemoryAttributes does
// anything: every call is recorded (range, attributes, the status returned), so reports and
// tests can see which cache attributes the driver asked for. The other services are absent.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/platform/protocols/cpu_arch.h"
#include "host/firmware/dxe.h"

namespace sim {

struct MemoryAttributeCall {
  uint64_t base = 0;
  uint64_t length = 0;
  uint64_t attributes = 0;
  EFI_STATUS status = EFI_SUCCESS;
};

class CpuArchProtocol {
 public:
  // Builds the interface in platform-owned memory of dxe; it stays valid while dxe lives.
  explicit CpuArchProtocol(DxeEnvironment& dxe);
  CpuArchProtocol(const CpuArchProtocol&) = delete;
  CpuArchProtocol& operator=(const CpuArchProtocol&) = delete;

  EFI_CPU_ARCH_PROTOCOL* interface() const { return &instance_->protocol; }
  const std::vector<MemoryAttributeCall>& calls() const { return calls_; }
  void clear_calls() { calls_.clear(); }
  // The status later SetMemoryAttributes calls return (fault injection; default EFI_SUCCESS).
  void set_result(EFI_STATUS status) { result_ = status; }

 private:
  struct Instance {
    EFI_CPU_ARCH_PROTOCOL protocol;
    CpuArchProtocol* owner;
  };
  static EFI_STATUS EFIAPI SetMemoryAttributes(EFI_CPU_ARCH_PROTOCOL* This,
                                               EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                               UINT64 Attributes);

  Instance* instance_;
  std::vector<MemoryAttributeCall> calls_;
  EFI_STATUS result_ = EFI_SUCCESS;
};

}  // namespace sim
