// Module-wide state of the driver core: the inputs every subsystem reads (policy, SaDataHob,
// processor signature), the SaNvsArea and the memory-controller block's base.
#pragma once

#include "driver/core/sa_nvs_area.h"
#include "driver/platform/uefi_base.h"

struct SaCoreState {
  VOID* SaPolicy;                          // the located SaPolicy table, or NULL
  SA_NVS_AREA_PROTOCOL SaNvsAreaProtocol;  // Area: the 500-byte NVS block, or NULL
  const UINT8* SaDataHob;                  // the SaDataHob, or NULL
  UINT64 MchBarBase;                       // host-bridge 0x4C:0x48 with the enable bit cleared
  UINT8 InterruptRemapSupport;             // copy of SaDataHob byte 0x7A; 0 without the HOB
  UINT32 CpuFamilyModel;                   // CPUID leaf 1 EAX AND 0x0FFF0FF0
  UINT32 ProcessorSignature;               // CPUID leaf 1 EAX
};

// Written by the driver's own steps only.
extern SaCoreState gSaCore;

// The state as reports and tests read it.
const SaCoreState* GetSaCoreState(VOID);

#if defined(SADXE_HOST_BUILD)
VOID ResetSaCoreState(VOID);
#endif
