// The link policy of the PEG hierarchies, copied from PcieConfig and the SaDataHob into module
// state once per boot, before the hierarchy walk.
#pragma once

#include "driver/pcie/peg_state.h"

// PcieConfig fields read here (offsets from the block start, header included).
constexpr UINT32 kPcieConfigAspmMode = 0x1C;           // one byte per root port
constexpr UINT32 kPcieConfigAspmL0s = 0x20;            // one byte per root port
constexpr UINT32 kPcieConfigAspmOverrideTable = 0x28;  // u64 pointer
constexpr UINT32 kPcieConfigLtrOverrideTable = 0x30;   // u64 pointer

// Fills gPeg.Policy. A missing PcieConfig leaves ASPM off, LTR and OBFF off and no override
// tables; a missing SaDataHob leaves the payload size unlimited. The LTR override accumulators
// start at 0.
VOID LoadPegPolicy(VOID);
