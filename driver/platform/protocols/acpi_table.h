// EFI_ACPI_TABLE_PROTOCOL (UEFI specification): installs copies of ACPI tables.
#pragma once

#include "driver/platform/uefi_base.h"

inline constexpr EFI_GUID kEfiAcpiTableProtocolGuid = {
    0xFFE06BDD, 0x6107, 0x46A6, {0x7B, 0xB2, 0x5A, 0x9C, 0x7E, 0xC5, 0x27, 0x5C}};

struct EFI_ACPI_TABLE_PROTOCOL;
typedef EFI_STATUS(EFIAPI* EFI_ACPI_TABLE_INSTALL_ACPI_TABLE)(EFI_ACPI_TABLE_PROTOCOL* This,
                                                              VOID* AcpiTableBuffer,
                                                              UINTN AcpiTableBufferSize,
                                                              UINTN* TableKey);
typedef EFI_STATUS(EFIAPI* EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE)(EFI_ACPI_TABLE_PROTOCOL* This,
                                                                UINTN TableKey);

struct EFI_ACPI_TABLE_PROTOCOL {
  EFI_ACPI_TABLE_INSTALL_ACPI_TABLE InstallAcpiTable;
  EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE UninstallAcpiTable;
};

// The standard ACPI description header that starts every table.
struct EFI_ACPI_DESCRIPTION_HEADER {
  UINT32 Signature;
  UINT32 Length;
  UINT8 Revision;
  // Makes all Length bytes of the table sum to 0 modulo 256; raising another byte by 2 means
  // lowering this by 2.
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT64 OemTableId;
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
} __attribute__((packed));
// Without packing, the 8-byte OemTableId would round the size up to 40.
static_assert(sizeof(EFI_ACPI_DESCRIPTION_HEADER) == 36, "ACPI header layout");

constexpr UINT32 kAcpiHeaderLengthOffset = 4;
constexpr UINT32 kAcpiHeaderChecksumOffset = 9;
constexpr UINT32 kAcpiHeaderOemIdOffset = 10;
constexpr UINT32 kAcpiHeaderOemTableIdOffset = 16;
constexpr UINT32 kAcpiHeaderOemRevisionOffset = 24;
constexpr UINT32 kAcpiHeaderCreatorIdOffset = 28;
constexpr UINT32 kAcpiHeaderCreatorRevisionOffset = 32;
