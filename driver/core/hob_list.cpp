#include "driver/core/hob_list.h"

#include "driver/platform/base_lib.h"
#include "driver/platform/debug_log.h"

namespace {
// The HOB list is looked up once in the configuration table and kept for all later lookups.
const VOID* mHobList = nullptr;
}  // namespace

VOID SetHobList(const VOID* HobList) {
  mHobList = HobList;
}

const VOID* GetHobList(VOID) {
  return mHobList;
}

namespace {

constexpr UINT16 kHobAlignment = 8;

// The address of the end HOB when the list starts with a hand-off HOB that gives one above
// itself; 0 (no address bound) otherwise.
UINT64 HobListEnd(const UINT8* HobList) {
  const EFI_HOB_HANDOFF_INFO_TABLE* Handoff =
      reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(HobList);
  if (Handoff->Header.HobType != EFI_HOB_TYPE_HANDOFF ||
      Handoff->Header.HobLength < sizeof(EFI_HOB_HANDOFF_INFO_TABLE) ||
      Handoff->EfiEndOfHobList < AddressOf(HobList) + Handoff->Header.HobLength) {
    return 0;
  }
  return Handoff->EfiEndOfHobList;
}

// Whether the HOB at Hob can be stepped over: its length covers its header, keeps the next HOB
// 8-byte aligned, and (when the list's end is known) does not reach past the end HOB.
BOOLEAN HobIsWellFormed(const EFI_HOB_GENERIC_HEADER* Header, UINT64 ListEnd) {
  if (Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER) ||
      Header->HobLength % kHobAlignment != 0) {
    return FALSE;
  }
  return ListEnd == 0 || AddressOf(Header) + Header->HobLength <= ListEnd;
}

}  // namespace

const EFI_HOB_GUID_TYPE* FindGuidHobIn(const VOID* HobList, const EFI_GUID* Guid) {
  if (HobList == nullptr) {
    return nullptr;
  }
  const UINT8* Hob = static_cast<const UINT8*>(HobList);
  UINT64 ListEnd = HobListEnd(Hob);
  for (UINTN Count = 0; Count < kMaxHobCount; ++Count) {
    const EFI_HOB_GENERIC_HEADER* Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(Hob);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return nullptr;
    }
    if (!HobIsWellFormed(Header, ListEnd)) {
      DEBUG((kDebugWarn, "HOB list: HOB %u (type 0x%x, length %u) malformed, %g: %r\n",
             static_cast<UINT32>(Count), Header->HobType, Header->HobLength, Guid, EFI_NOT_FOUND));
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
  DEBUG((kDebugWarn, "HOB list: no end HOB within %u HOBs, %g: %r\n",
         static_cast<UINT32>(kMaxHobCount), Guid, EFI_NOT_FOUND));
  return nullptr;
}

const EFI_HOB_GUID_TYPE* FindGuidHob(const EFI_GUID* Guid) {
  return FindGuidHobIn(mHobList, Guid);
}

#if defined(SADXE_HOST_BUILD)
VOID ResetHobListState(VOID) {
  mHobList = nullptr;
}
#endif
