// The legacy BIOS protocol of the simulated platform. Real-mode code cannot run here, so each
// FarCall86 is recorded with its entry point, its registers and a copy of the 64 KB image at
// the entry segment, as the legacy BIOS was handed it. The service reaches the most recently
// built LegacyBios.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/platform/protocols/legacy_bios.h"
#include "host/firmware/dxe.h"

namespace sim {

struct FarCallRecord {
  uint16_t segment = 0;
  uint16_t offset = 0;
  EFI_IA32_REGISTER_SET registers{};
  bool stack_given = false;
  uint64_t stack_size = 0;
  // The 64 KB at segment << 4 at the time of the call (empty when that memory is not mapped).
  std::vector<uint8_t> image;
};

class LegacyBios {
 public:
  explicit LegacyBios(DxeEnvironment& dxe);
  ~LegacyBios();
  LegacyBios(const LegacyBios&) = delete;
  LegacyBios& operator=(const LegacyBios&) = delete;

  EFI_LEGACY_BIOS_PROTOCOL* interface() const { return protocol_; }
  const std::vector<FarCallRecord>& far_calls() const { return far_calls_; }
  void ClearFarCalls() { far_calls_.clear(); }

  static constexpr uint64_t kCopiedImageSize = 0x10000;

 private:
  static BOOLEAN EFIAPI FarCall86(EFI_LEGACY_BIOS_PROTOCOL* This, UINT16 Segment, UINT16 Offset,
                                  EFI_IA32_REGISTER_SET* Regs, VOID* Stack, UINTN StackSize);

  EFI_LEGACY_BIOS_PROTOCOL* protocol_;
  std::vector<FarCallRecord> far_calls_;
};

}  // namespace sim
