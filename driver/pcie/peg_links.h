// Common-clock configuration, link retraining and the payload size of the PEG hierarchies.
#pragma once

#include "driver/pcie/peg_state.h"

// Boot-script poll of a retrained port's Link Status: Link Training clear, 1 unit apart, at
// most this many reads on S3 resume.
constexpr UINT32 kPegRetrainPollLimit = 200000;
constexpr UINT64 kPegRetrainPollDuration = 1;

// How long the driver waits for Link Training to clear, before a retrain and after it, and the
// stall between two reads. A link trains within microseconds; one still training after 100 ms
// will not finish.
constexpr UINT32 kPegTrainingTimeoutUs = 100000;
constexpr UINT32 kPegTrainingPollUs = 10;

// For every present root port: switches each link whose two ends report the slot clock to
// common-clock mode, retrains the links it changed and waits for every one of them to finish
// training, then programs one Max_Payload_Size into the root port and every function below it.
// A link that does not finish training keeps its previous clock mode. Sets CommonClockSet.
VOID SetupPegLinks(VOID);
