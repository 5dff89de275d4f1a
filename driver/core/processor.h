// The processors whose switchable-graphics port is the PEG root port 0/1/0 and which take the
// "PegSsdt" table. Values are CpuFamilyModel values (CPUID leaf 1 EAX AND 0x0FFF0FF0) of this
// project's reference boards.
#pragma once

#include "driver/platform/uefi_base.h"

// CPUID leaf 1 EAX with stepping and processor type masked off.
constexpr UINT32 kCpuFamilyModelMask = 0x0FFF0FF0;

constexpr UINTN kPegProcessorSignatureCount = 3;
constexpr UINT32 kPegProcessorSignatures[kPegProcessorSignatureCount] = {
    0x000C05A0,  // reference desktop processor
    0x000C05B0,  // reference workstation processor
    0x000C05C0,  // reference mobile processor with PEG lanes
};

constexpr BOOLEAN IsPegProcessor(UINT32 CpuFamilyModel) {
  for (UINTN Index = 0; Index < kPegProcessorSignatureCount; ++Index) {
    if (kPegProcessorSignatures[Index] == CpuFamilyModel) {
      return TRUE;
    }
  }
  return FALSE;
}
