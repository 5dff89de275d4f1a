#include "driver/core/hob_list.h"

#include "driver/platform/base_lib.h"

namespace {
// The HOB list is looked up once in the configuration table and kept for all later lookups.
const VOID* gHobList = nullptr;
}  // namespace

VOID SetHobList(const VOID* HobList) {
  gHobList = HobList;
}

const VOID* GetHobList(VOID) {
  return gHobList;
}

const EFI_HOB_GUID_TYPE* FindGuidHobIn(const VOID* HobList, const EFI_GUID* Guid) {
  if (HobList == nullptr) {
    return nullptr;
  }
  const UINT8* Hob = static_cast<const UINT8*>(HobList);
  for (;;) {
    const EFI_HOB_GENERIC_HEADER* Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(Hob);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST ||
        Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return nullptr;
    }
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
        Header->HobLength >= sizeof(EFI_HOB_GUID_TYPE)) {
      const EFI_HOB_GUID_TYPE* GuidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE*>(Hob);
      if (CompareGuid(&GuidHob->Name, Guid)) {
        return GuidHob;
      }
    }
    Hob += Header->HobLength;
  }
}

const EFI_HOB_GUID_TYPE* FindGuidHob(const EFI_GUID* Guid) {
  return FindGuidHobIn(gHobList, Guid);
}

#if defined(SADXE_HOST_BUILD)
VOID ResetHobListState(VOID) {
  gHobList = nullptr;
}
#endif
