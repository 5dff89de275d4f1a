// Latency Tolerance Reporting (LTR) and Optimized Buffer Flush/Fill (OBFF) on the PEG root ports
// and the functions below them, and the host latency register that gathers the platform's fixed
// per-device latencies.
#pragma once

#include "driver/pcie/peg_state.h"

// The latency an LTR-format value stands for, in ns (value x 32^scale); the undefined scales 6
// and 7 are not converted (0).
UINT64 LtrLatencyNanoseconds(UINT16 Latency);
// Keeps in *Acc the smaller of two LTR-format latencies; an empty *Acc (0) takes Cand, and a
// value with an undefined scale (6 or 7) on either side makes Cand win.
VOID MergeLatency(UINT16* Acc, UINT16 Cand);
// Merges the LtrOverrideTable entry of the function at Base, if any, into the module-wide
// accumulators. Returns whether an entry matched.
BOOLEAN ApplyLtrOverride(PEG_CAP_ADDRESS Base);
// Root port Port's Device Control 2 (at 0xC8): LTR and OBFF enables from its capabilities and
// the policy.
VOID ProgramRootPortLtrObff(UINT32 Port);
// Root port Port and the functions below it: the root port first; then the functions' override
// entries are gathered in table order, which decides their LTR enables and latencies; then each
// function's Device Control 2 and latency registers are written from the root port down, LTR
// enabled only where every port on its path to the root port has it enabled.
VOID ProgramPegLtrObff(UINT32 Port);
// Writes the gathered override latencies to MCHBAR + 0x5D30, once after all root ports.
VOID ProgramPegLtrOverride(VOID);
