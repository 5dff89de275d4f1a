// The PCI bus driver installs this protocol, with a NULL interface, once enumeration and
// resource assignment are complete.
#pragma once

#include "driver/platform/uefi_base.h"

inline constexpr EFI_GUID kEfiPciEnumerationCompleteProtocolGuid = {
    0x30CFE3E7, 0x3DE1, 0x4586, {0xBE, 0x20, 0xDE, 0xAB, 0xA1, 0xB3, 0xB7, 0x93}};
