// Common-clock configuration, link retraining and the payload size of the PEG hierarchies.
#pragma once

#include "driver/pcie/peg_state.h"

// Reads of Link Status the retrain wait makes before it gives up on Link Training clearing; the
// same count the boot-script poll allows on S3 resume.
constexpr UINT32 kPegRetrainPollLimit = 200000;

// Boot-script poll of the waited port's Link Status: Link Training clear, 1 unit apart.
constexpr UINT64 kPegRetrainPollDuration = 1;

// For every present root port: switches each link whose two ends report the slot clock to
// common-clock mode, retrains the links it changed and waits on one port, then programs one
// Max_Payload_Size into the root port and every function below it. Sets CommonClockSet.
VOID SetupPegLinks(VOID);
