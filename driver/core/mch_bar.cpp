#include "driver/core/mch_bar.h"

#include "driver/platform/debug_log.h"
#include "driver/platform/hw_access.h"
#include "driver/platform/sa_regs.h"

UINT64 GetMchBarBase(const CHAR8* Step) {
  UINT64 Base = ReadMchBarBase();
  if (Base == 0) {
    // With the enable bit clear nothing decodes at the programmed base: a read there returns
    // whatever else answers, and a write is lost (or lands in memory).
    DEBUG((kDebugWarn, "MCHBAR 0x%x not enabled, %a skipped: %r\n",
           HostBridgeRead32(kHostBridgeMchBar), Step, EFI_NOT_FOUND));
  }
  return Base;
}

UINT64 GetDmaRemapUnitBase(UINT64 MchBar, UINT32 Register) {
  if (MchBar == 0) {
    return 0;
  }
  UINT32 Value = MmioRead32(MchBar + Register);
  if ((Value & kDmaRemapBaseEnable) == 0) {
    DEBUG((kDebugWarn, "DMA-remapping unit at MCHBAR + 0x%x not enabled (0x%x): not present: %r\n",
           Register, Value, EFI_NOT_FOUND));
    return 0;
  }
  return Value & ~kDmaRemapBaseEnable;
}
