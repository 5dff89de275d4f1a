// Module-wide state of the driver core, and the host-only reset of every subsystem's state.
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

extern SaCoreState gSaCore;

#if defined(SADXE_HOST_BUILD)
// Restores every module-wide variable of every subsystem to its initial value, so one host
// process can boot many times.
VOID ResetDriverState(VOID);
#endif
