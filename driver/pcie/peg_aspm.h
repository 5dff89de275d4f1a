// Active State Power Management (ASPM) of the PEG hierarchies: the root ports' preparation, the
// policy and automatic choices of the ASPM state, and the Link Control programming, with the
// LTR/OBFF programming of each function in between.
#pragma once

#include "driver/pcie/peg_state.h"

// AspmMode values.
constexpr UINT32 kPegAspmModeOff = 0;
constexpr UINT32 kPegAspmModeL0s = 1;  // L0s as AspmL0s says
constexpr UINT32 kPegAspmModeL1 = 2;
constexpr UINT32 kPegAspmModeL0sL1 = 3;    // L1, and L0s as AspmL0s says
constexpr UINT32 kPegAspmModeAuto = 4;     // from the hierarchy's capabilities and latencies
constexpr UINT32 kPegAspmModeAutoAlt = 5;  // the same
// AspmL0s bits.
constexpr UINT8 kPegAspmL0sRootPort = 0x1;
constexpr UINT8 kPegAspmL0sDevices = 0x2;

// For every present root port: prepare it, choose the ASPM state and program it (with LTR and
// OBFF); then the host latency register.
VOID ConfigurePegPowerManagement(VOID);
// Makes root port Port advertise L0s and L1 and lets its ASPM states take effect; only with a
// non-zero AspmMode and common clock set below it.
VOID PrepareRootPortAspm(UINT32 Port);
// The ASPM code every link of root port Port's hierarchy supports, within the functions'
// acceptable latencies.
UINT8 ComputeAutoAspm(UINT32 Port);
// Writes the ASPM Control field of the root port (RootPortAspm) and of every function below it
// (its own support AND DeviceMask), each limited to the states both ends of its link support;
// with Automatic set both come from ComputeAutoAspm. The links are written from the root port
// down, the upstream end first where L1 is on and last where it is off. Then LTR and OBFF.
VOID ProgramAspm(UINT32 Port, BOOLEAN Automatic, UINT8 RootPortAspm, UINT8 DeviceMask);
