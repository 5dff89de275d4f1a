#include "driver/pcie/peg_policy.h"

#include "driver/core/driver_state.h"
#include "driver/core/policy.h"
#include "driver/platform/base_lib.h"
#include "driver/platform/debug_log.h"

namespace {

VOID LoadPcieConfig(VOID) {
  PegLinkPolicy& Policy = gPeg.Policy;
  const PCIE_CONFIG* Block = FindPcieConfig(kPcieConfigLinkPolicyFieldsEnd);
  if (Block == nullptr) {
    DEBUG((kDebugWarn, "PcieConfig: %r; ASPM, LTR and OBFF stay off\n", EFI_NOT_FOUND));
    return;
  }
  for (UINT32 Port = 0; Port < kPegFunctionCount; ++Port) {
    Policy.AspmMode[Port] = Block->AspmMode[Port];
    Policy.AspmL0s[Port] = Block->AspmL0s[Port];
    Policy.PegPowerMgmt[Port] = Block->PegPowerMgmt[Port];
  }
  Policy.AspmOverrideTable =
      reinterpret_cast<const VOID*>(static_cast<UINTN>(Block->AspmOverrideTable));
  Policy.LtrOverrideTable =
      reinterpret_cast<const VOID*>(static_cast<UINTN>(Block->LtrOverrideTable));
}

VOID LoadPayloadLimits(VOID) {
  const UINT8* Hob = FindSaDataHob();
  for (UINT32 Port = 0; Port < kPegFunctionCount; ++Port) {
    gPeg.Policy.MaxPayloadLimit[Port] =
        Hob == nullptr ? kPegNoPayloadLimit : ReadByteAt(Hob, kSaDataHobMaxPayloadLimit + Port);
  }
  if (Hob == nullptr) {
    DEBUG((kDebugWarn, "SaDataHob: %r; no payload-size limit\n", EFI_NOT_FOUND));
  }
}

}  // namespace

VOID LoadPegPolicy(VOID) {
  // Must come before the loaders: LoadPcieConfig returns early without a block and relies on these
  // zeros.
  ZeroMem(&gPeg.Policy, sizeof(gPeg.Policy));
  LoadPcieConfig();
  LoadPayloadLimits();
  gPeg.Policy.LtrOverrideSnoop = 0;
  gPeg.Policy.LtrOverrideNonSnoop = 0;
}
