// EFI_FIRMWARE_VOLUME2_PROTOCOL (PI specification, volume 3): reads files and their sections.
#pragma once

#include "driver/platform/uefi_base.h"

inline constexpr EFI_GUID kEfiFirmwareVolume2ProtocolGuid = {
    0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};

typedef UINT8 EFI_FV_FILETYPE;
typedef UINT32 EFI_FV_FILE_ATTRIBUTES;
typedef UINT64 EFI_FV_ATTRIBUTES;
typedef UINT8 EFI_SECTION_TYPE;
typedef UINT32 EFI_FV_WRITE_POLICY;

constexpr EFI_SECTION_TYPE EFI_SECTION_RAW = 0x19;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FREEFORM = 0x02;

struct EFI_FIRMWARE_VOLUME2_PROTOCOL;
typedef EFI_STATUS(EFIAPI* EFI_FV_GET_ATTRIBUTES)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                                  EFI_FV_ATTRIBUTES* FvAttributes);
typedef EFI_STATUS(EFIAPI* EFI_FV_SET_ATTRIBUTES)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                                  EFI_FV_ATTRIBUTES* FvAttributes);
// When *Buffer is NULL on entry, the service allocates the data from pool and the caller must free
// it. A caller's own buffer that is too small is filled and truncated with a warning status, which
// EFI_ERROR does not report.
typedef EFI_STATUS(EFIAPI* EFI_FV_READ_FILE)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                             const EFI_GUID* NameGuid, VOID** Buffer,
                                             UINTN* BufferSize, EFI_FV_FILETYPE* FoundType,
                                             EFI_FV_FILE_ATTRIBUTES* FileAttributes,
                                             UINT32* AuthenticationStatus);
// SectionInstance counts from 0 among the sections of SectionType, so 1 asks for the second such
// section.
typedef EFI_STATUS(EFIAPI* EFI_FV_READ_SECTION)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                                const EFI_GUID* NameGuid,
                                                EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                                VOID** Buffer, UINTN* BufferSize,
                                                UINT32* AuthenticationStatus);
typedef EFI_STATUS(EFIAPI* EFI_FV_WRITE_FILE)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                              UINT32 NumberOfFiles, EFI_FV_WRITE_POLICY WritePolicy,
                                              VOID* FileData);
// Key carries the position between calls: the caller zeroes it before the first call and passes it
// back unchanged afterwards.
typedef EFI_STATUS(EFIAPI* EFI_FV_GET_NEXT_FILE)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                                 VOID* Key, EFI_FV_FILETYPE* FileType,
                                                 EFI_GUID* NameGuid,
                                                 EFI_FV_FILE_ATTRIBUTES* Attributes, UINTN* Size);
typedef EFI_STATUS(EFIAPI* EFI_FV_GET_INFO)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                            const EFI_GUID* InformationType, UINTN* BufferSize,
                                            VOID* Buffer);
typedef EFI_STATUS(EFIAPI* EFI_FV_SET_INFO)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                            const EFI_GUID* InformationType, UINTN BufferSize,
                                            const VOID* Buffer);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_GET_ATTRIBUTES GetVolumeAttributes;
  EFI_FV_SET_ATTRIBUTES SetVolumeAttributes;
  EFI_FV_READ_FILE ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  EFI_FV_WRITE_FILE WriteFile;
  EFI_FV_GET_NEXT_FILE GetNextFile;
  // Number of bytes the caller must provide for GetNextFile's Key. Four padding bytes follow,
  // placing ParentHandle at 0x38.
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  EFI_FV_GET_INFO GetInfo;
  EFI_FV_SET_INFO SetInfo;
};
