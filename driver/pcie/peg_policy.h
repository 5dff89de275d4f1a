// The link policy of the PEG hierarchies, copied from PcieConfig and the SaDataHob into module
// state once per boot, before the hierarchy walk.
#pragma once

#include "driver/pcie/peg_state.h"

// Fills gPeg.Policy. A missing PcieConfig leaves ASPM off, LTR and OBFF off and no override
// tables; a missing SaDataHob leaves the payload size unlimited. The LTR override accumulators
// start at 0.
VOID LoadPegPolicy(VOID);
