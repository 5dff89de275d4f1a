/*
 * Publishes a protocol table whose one filled service, FarCall86, is a static callback that finds
 * its object through g_current. Each accepted call appends a record, and the caller gets back a
 * clear carry flag.
 */
#include "host/firmware/legacy_bios.h"

#include <cstring>

#include "host/firmware/physical_memory.h"

namespace sim {

namespace {
LegacyBios* g_current = nullptr;
constexpr uint32_t kSegmentShift = 4;
}  // namespace

LegacyBios::LegacyBios(DxeEnvironment& dxe) {
  protocol_ = static_cast<EFI_LEGACY_BIOS_PROTOCOL*>(
      dxe.AllocatePool(EfiBootServicesData, sizeof(EFI_LEGACY_BIOS_PROTOCOL), Owner::kPlatform));
  std::memset(protocol_, 0, sizeof(*protocol_));
  protocol_->FarCall86 = FarCall86;
  g_current = this;
}

LegacyBios::~LegacyBios() {
  if (g_current == this) {
    g_current = nullptr;
  }
}

BOOLEAN EFIAPI LegacyBios::FarCall86(EFI_LEGACY_BIOS_PROTOCOL* This, UINT16 Segment, UINT16 Offset,
                                     EFI_IA32_REGISTER_SET* Regs, VOID* Stack, UINTN StackSize) {
  // TRUE stands for a set carry flag, the error result; such a call leaves no record.
  if (g_current == nullptr || This != g_current->protocol_) {
    return TRUE;
  }
  FarCallRecord record;
  record.segment = Segment;
  record.offset = Offset;
  if (Regs != nullptr) {
    record.registers = *Regs;
  }
  record.stack_given = Stack != nullptr;
  record.stack_size = StackSize;
  uint64_t base = static_cast<uint64_t>(Segment) << kSegmentShift;
  // The image is copied only if all 64 KB lie inside one mapped region. Segment 0xC000 gives base
  // 0xC0000 and needs memory up to 0xCFFFF.
  if (InLowMemory(base, kCopiedImageSize) || InLegacyRegion(base, kCopiedImageSize) ||
      InArena(base, kCopiedImageSize)) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(base);
    record.image.assign(bytes, bytes + kCopiedImageSize);
  }
  g_current->far_calls_.push_back(std::move(record));
  // The carry flag clear: the ROM's initialisation returned without error.
  return FALSE;
}

}  // namespace sim
