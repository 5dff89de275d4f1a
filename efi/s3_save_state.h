// EFI_S3_SAVE_STATE_PROTOCOL, written from the public PI specification (volume 5): the DXE-phase
// interface to the platform's S3 boot script. The firmware backend records the driver's
// boot-script entries through its variadic Write service.
#pragma once

#include "driver/platform/uefi_base.h"

inline constexpr EFI_GUID kEfiS3SaveStateProtocolGuid = {
    0xE857CAF6, 0xC046, 0x45DC, {0xBE, 0x3F, 0xEE, 0x07, 0x65, 0xFB, 0xA8, 0x87}};

struct EFI_S3_SAVE_STATE_PROTOCOL;

// Write(This, OpCode, ...): the arguments after OpCode depend on the opcode:
//   IO_WRITE, MEM_WRITE:        Width, Address (UINT64), Count (UINTN), Buffer (VOID*)
//   MEM_READ_WRITE:             Width, Address (UINT64), Data (VOID*), DataMask (VOID*)
//   MEM_POLL:                   Width, Address (UINT64), Data (VOID*), DataMask (VOID*),
//                               Delay (UINT64), LoopTimes (UINT64)
// OpCode is passed in a full register; every variadic argument takes one 8-byte slot.
typedef EFI_STATUS(EFIAPI* EFI_S3_SAVE_STATE_WRITE)(const EFI_S3_SAVE_STATE_PROTOCOL* This,
                                                    UINTN OpCode, ...);
typedef EFI_STATUS(EFIAPI* EFI_S3_SAVE_STATE_INSERT)(const EFI_S3_SAVE_STATE_PROTOCOL* This,
                                                     BOOLEAN BeforeOrAfter, VOID** Position,
                                                     UINTN OpCode, ...);
typedef EFI_STATUS(EFIAPI* EFI_S3_SAVE_STATE_LABEL)(const EFI_S3_SAVE_STATE_PROTOCOL* This,
                                                    BOOLEAN BeforeOrAfter, BOOLEAN CreateIfNotFound,
                                                    VOID** Position, const CHAR8* Label);
typedef EFI_STATUS(EFIAPI* EFI_S3_SAVE_STATE_COMPARE)(const EFI_S3_SAVE_STATE_PROTOCOL* This,
                                                      VOID* Position1, VOID* Position2,
                                                      UINTN* RelativePosition);

struct EFI_S3_SAVE_STATE_PROTOCOL {
  EFI_S3_SAVE_STATE_WRITE Write;
  EFI_S3_SAVE_STATE_INSERT Insert;
  EFI_S3_SAVE_STATE_LABEL Label;
  EFI_S3_SAVE_STATE_COMPARE Compare;
};
static_assert(sizeof(EFI_S3_SAVE_STATE_PROTOCOL) == 32, "S3 save state protocol layout");
