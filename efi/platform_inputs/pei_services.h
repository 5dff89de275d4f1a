// The few PEI declarations the HOB module needs, written from the public PI specification. They
// use the PEI processor's own widths (pointers and UINTN as the image's target has them) and its
// default calling convention, so the module builds for a 32-bit or an X64 PEI phase alike, and
// they stand apart from the driver's x86-64 declarations.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uintptr_t EFI_PEI_UINTN;
typedef EFI_PEI_UINTN EFI_PEI_STATUS;

struct EFI_PEI_SERVICES;

typedef EFI_PEI_STATUS (*EFI_PEI_CREATE_HOB)(const EFI_PEI_SERVICES** PeiServices, uint16_t Type,
                                             uint16_t Length, void** Hob);

struct EFI_PEI_SERVICES {
  uint64_t Signature;
  uint32_t Revision;
  uint32_t HeaderSize;
  uint32_t Crc32;
  uint32_t Reserved;
  void* InstallPpi;
  void* ReInstallPpi;
  void* LocatePpi;
  void* NotifyPpi;
  void* GetBootMode;
  void* SetBootMode;
  void* GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
};
static_assert(offsetof(EFI_PEI_SERVICES, CreateHob) == 24 + 7 * sizeof(void*),
              "PEI services layout");

constexpr uint16_t kEfiHobTypeGuidExtension = 0x0004;
constexpr EFI_PEI_STATUS kEfiPeiBadBufferSize =
    (static_cast<EFI_PEI_STATUS>(1) << (sizeof(EFI_PEI_STATUS) * 8 - 1)) | 4;
