// A PEI module that leaves the board's GUID HOBs (SaDataHob, IoApicHpetHob, ...) in the HOB
// list, as a platform's PEI phase does for the System-Agent driver. It runs once permanent
// memory is in use (its dependency expression asks for the memory-discovered PPI), so the PEI
// core has shadowed it to memory and the HOBs land in the list that DXE receives. Built for the
// PEI phase of the firmware it goes into (X64 for OvmfPkgX64, efi/platform_inputs/CMakeLists.txt).
#include "efi/platform_inputs/pei_services.h"
#include "efi/platform_inputs/platform_inputs.h"

namespace {

constexpr size_t kGuidHobHeaderSize = 24;  // generic header (8) and the HOB's name (16)
constexpr size_t kMaxHobLength = 0xFFF8;   // HOB lengths are 16-bit multiples of 8

}  // namespace

extern "C" EFI_PEI_STATUS SaHobPeiEntry(const void*, const EFI_PEI_SERVICES** PeiServices) {
  for (size_t Index = 0; Index < kPlatformHobCount; ++Index) {
    const PlatformInputHob& Input = kPlatformHobs[Index];
    const size_t Length = (kGuidHobHeaderSize + Input.Size + 7) & ~static_cast<size_t>(7);
    if (Length > kMaxHobLength) {
      return kEfiPeiBadBufferSize;
    }
    void* Hob = nullptr;
    EFI_PEI_STATUS Status =
        (*PeiServices)
            ->CreateHob(PeiServices, kEfiHobTypeGuidExtension, static_cast<uint16_t>(Length), &Hob);
    if (Status != 0 || Hob == nullptr) {
      return Status;
    }
    auto* Bytes = static_cast<uint8_t*>(Hob);
    __builtin_memcpy(Bytes + 8, Input.Name, sizeof(Input.Name));
    __builtin_memcpy(Bytes + kGuidHobHeaderSize, Input.Data, Input.Size);
    __builtin_memset(Bytes + kGuidHobHeaderSize + Input.Size, 0,
                     Length - kGuidHobHeaderSize - Input.Size);
  }
  return 0;
}
