// The PEI phase's hand-off block (HOB) list: kept once the library start-up has found it in the
// configuration table, and searched for GUID-extension HOBs. Sits below the policy and the timer
// library, which both look HOBs up.
#pragma once

#include "driver/platform/hob.h"
#include "driver/platform/uefi_base.h"

// Keeps HobList (NULL when the firmware has none) for GetHobList and FindGuidHob.
VOID SetHobList(const VOID* HobList);
// The HOB list kept by the library start-up.
const VOID* GetHobList(VOID);

// HOBs one walk looks at before it gives up on a list without an end HOB.
constexpr UINTN kMaxHobCount = 4096;

// The first GUID-extension HOB with Guid in the HOB list starting at HobList, or NULL. The walk
// ends (NULL) at the end HOB, and with a warning in the debug log where the list is malformed:
// at a HOB whose length is below its 8-byte header or not a multiple of 8 (its successor cannot
// be found, or would not be 8-byte aligned as every HOB is), at a HOB that reaches past the end
// HOB whose address the hand-off HOB at the start of the list gives (when it gives one), and
// after kMaxHobCount HOBs.
const EFI_HOB_GUID_TYPE* FindGuidHobIn(const VOID* HobList, const EFI_GUID* Guid);
// The same in the HOB list kept by the library start-up.
const EFI_HOB_GUID_TYPE* FindGuidHob(const EFI_GUID* Guid);

#if defined(SADXE_HOST_BUILD)
VOID ResetHobListState(VOID);
#endif
