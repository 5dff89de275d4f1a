#include "driver/pcie/peg_override.h"

#include "driver/platform/debug_log.h"

namespace {

// Both entry layouts start with VendorId and DeviceId; the revision sits where each layout has
// it.
template <typename Entry>
const Entry* FindOverride(const VOID* Table, const PegFunctionIds& Ids) {
  if (Table == nullptr) {
    return nullptr;
  }
  const Entry* Entries = static_cast<const Entry*>(Table);
  for (UINT32 Index = 0; Index < kOverrideTableMaxEntries; ++Index) {
    const Entry& Candidate = Entries[Index];
    if (Candidate.VendorId == kOverrideTableEnd) {
      return nullptr;
    }
    if (Candidate.VendorId == Ids.VendorId && Candidate.DeviceId == Ids.DeviceId &&
        (Candidate.RevisionId == kOverrideAnyRevision || Candidate.RevisionId == Ids.RevisionId)) {
      return &Candidate;
    }
  }
  DEBUG((kDebugWarn, "override table at %p has no end within %d entries: %r\n", Table,
         kOverrideTableMaxEntries, EFI_NOT_FOUND));
  return nullptr;
}

}  // namespace

PegFunctionIds ReadFunctionIds(PEG_CAP_ADDRESS Base) {
  PegFunctionIds Ids;
  Ids.VendorId = PegRead16(Base, kPciVendorId);
  Ids.DeviceId = PegRead16(Base, kPciDeviceId);
  Ids.RevisionId = PegRead8(Base, kPciRevisionId);
  return Ids;
}

const ASPM_OVERRIDE_ENTRY* FindAspmOverride(const VOID* Table, const PegFunctionIds& Ids) {
  return FindOverride<ASPM_OVERRIDE_ENTRY>(Table, Ids);
}

const LTR_OVERRIDE_ENTRY* FindLtrOverride(const VOID* Table, const PegFunctionIds& Ids) {
  return FindOverride<LTR_OVERRIDE_ENTRY>(Table, Ids);
}
