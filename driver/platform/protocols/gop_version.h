// GopVersionProtocol: published by the platform's graphics output driver to tell its version.
#pragma once

#include "driver/platform/uefi_base.h"

inline constexpr EFI_GUID kGopVersionProtocolGuid = {
    0x651B7EBD, 0xCE13, 0x41D0, {0x82, 0xE5, 0xA0, 0x63, 0xAB, 0xBE, 0x9B, 0xB6}};

struct GOP_VERSION_PROTOCOL;
// Returns, in *VersionString, a terminated UTF-16 string owned by the graphics output driver.
typedef EFI_STATUS(EFIAPI* GOP_VERSION_GET_VERSION_STRING)(GOP_VERSION_PROTOCOL* This,
                                                           const CHAR8* Language,
                                                           CHAR16** VersionString);

struct GOP_VERSION_PROTOCOL {
  VOID* GetDriverVersion;  // first service: not called by the driver
  GOP_VERSION_GET_VERSION_STRING GetVersionString;
};
