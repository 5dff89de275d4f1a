#include "driver/pcie/peg_policy.h"

#include "driver/core/driver_state.h"
#include "driver/core/policy.h"
#include "driver/platform/base_lib.h"
#include "driver/platform/debug_log.h"

namespace {

VOID LoadPcieConfig(VOID) {
  PegLinkPolicy& Policy = gPeg.Policy;
  const UINT8* Block = FindSaConfigBlock(&kPcieConfigGuid, kPcieConfigPowerMgmtEnd);
  if (Block == nullptr) {
    DEBUG((kDebugWarn, "PcieConfig: %r; ASPM, LTR and OBFF stay off\n", EFI_NOT_FOUND));
    return;
  }
  for (UINT32 Port = 0; Port < kPegFunctionCount; ++Port) {
    Policy.AspmMode[Port] = ReadByteAt(Block, kPcieConfigAspmMode + Port);
    Policy.AspmL0s[Port] = ReadByteAt(Block, kPcieConfigAspmL0s + Port);
    CopyMem(&Policy.PegPowerMgmt[Port], Block + kPcieConfigPegPowerMgmt + Port * kPegPowerMgmtSize,
            sizeof(PEG_POWER_MGMT));
  }
  Policy.AspmOverrideTable = reinterpret_cast<const VOID*>(
      static_cast<UINTN>(Read64At(Block, kPcieConfigAspmOverrideTable)));
  Policy.LtrOverrideTable = reinterpret_cast<const VOID*>(
      static_cast<UINTN>(Read64At(Block, kPcieConfigLtrOverrideTable)));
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
  ZeroMem(&gPeg.Policy, sizeof(gPeg.Policy));
  LoadPcieConfig();
  LoadPayloadLimits();
  gPeg.Policy.LtrOverrideSnoop = 0;
  gPeg.Policy.LtrOverrideNonSnoop = 0;
}
