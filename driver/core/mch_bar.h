// The memory-controller register block (MCHBAR) as the steps that reach into it find it: its base
// while the host bridge decodes it, and the register bases of the DMA-remapping units it names.
// A block that does not decode, or a unit that is not enabled, is not there, and nothing is read
// from or written to where it would be.
#pragma once

#include "driver/platform/uefi_base.h"

// The block's base, or 0 while MCHBAR's enable bit is clear (logged as a warning naming Step,
// the work that goes without the block).
UINT64 GetMchBarBase(const CHAR8* Step);

// The register base of the DMA-remapping unit whose base register sits at Register in the block
// at MchBar (kMchBarGfxDmaRemapBase, kMchBarDefaultDmaRemapBase), its enable bit cleared; 0 when
// MchBar is 0 (the caller logged that) or the unit's enable bit is clear (logged as a warning).
UINT64 GetDmaRemapUnitBase(UINT64 MchBar, UINT32 Register);
