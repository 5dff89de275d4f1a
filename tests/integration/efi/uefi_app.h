// The UEFI services the real-firmware test application calls beyond the driver's own
// declarations: console output, runtime reset, loaded image, simple file system and file
// access, and the ACPI root pointer. Written from the public UEFI and ACPI specifications.
#pragma once

#include "driver/platform/protocols/acpi_table.h"
#include "driver/platform/uefi_system_table.h"

// Firmware fills this table and callers reach it by slot position, so order matters even for the
// members left as untyped pointers. OutputString must stay second, at offset 8 on a 64-bit target.
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  VOID* Reset;
  EFI_STATUS(EFIAPI* OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* String);
  VOID* TestString;
  VOID* QueryMode;
  VOID* SetMode;
  VOID* SetAttribute;
  VOID* ClearScreen;
  VOID* SetCursorPosition;
  VOID* EnableCursor;
  VOID* Mode;
};

// The fixed 32-bit underlying type keeps the size of the ResetType argument independent of
// compiler enum options.
enum EFI_RESET_TYPE : UINT32 { EfiResetCold = 0, EfiResetWarm, EfiResetShutdown };

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID* GetTime;
  VOID* SetTime;
  VOID* GetWakeupTime;
  VOID* SetWakeupTime;
  VOID* SetVirtualAddressMap;
  VOID* ConvertPointer;
  VOID* GetVariable;
  VOID* GetNextVariableName;
  VOID* SetVariable;
  VOID* GetNextHighMonotonicCount;
  // The 24-byte table header and ten 8-byte slots put this at 24 + 80 = 104, or 0x68. A successful
  // reset doesn't return to the caller.
  VOID(EFIAPI* ResetSystem)
  (EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID* ResetData);
};
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 0x68, "runtime services layout");

constexpr EFI_GUID kEfiLoadedImageProtocolGuid = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Natural alignment is relied on here: four padding bytes follow Revision and four follow
// LoadOptionsSize, which gives the offsets 0x18 and 0x40 asserted below.
struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  VOID* Reserved;
  UINT32 LoadOptionsSize;
  VOID* LoadOptions;
  VOID* ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  VOID* Unload;
};
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 0x18, "loaded image layout");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 0x40, "loaded image layout");

constexpr EFI_GUID kEfiSimpleFileSystemProtocolGuid = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI* Open)
  (EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, CHAR16* FileName, UINT64 OpenMode,
   UINT64 Attributes);
  EFI_STATUS(EFIAPI* Close)(EFI_FILE_PROTOCOL* This);
  VOID* Delete;
  // BufferSize goes in as the buffer's capacity and comes back as the byte count read; zero with
  // success means end of file.
  EFI_STATUS(EFIAPI* Read)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer);
  VOID* Write;
  VOID* GetPosition;
  VOID* SetPosition;
  VOID* GetInfo;
  VOID* SetInfo;
  VOID* Flush;
};
constexpr UINT64 EFI_FILE_MODE_READ = 0x0000000000000001ULL;

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI* OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
};

// ACPI 2.0+ root system description pointer.
struct ACPI_RSDP {
  UINT64 Signature;  // "RSD PTR "
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT8 Revision;
  UINT32 RsdtAddress;
  UINT32 Length;
  UINT64 XsdtAddress;
  UINT8 ExtendedChecksum;
  UINT8 Reserved[3];
} __attribute__((packed));
static_assert(sizeof(ACPI_RSDP) == 36, "RSDP layout");
