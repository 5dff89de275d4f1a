// Installed by another platform component that can carry out the PCI Express link
// configuration in this driver's place: writing the byte 0 to DeferralPort asks it to.
#pragma once

#include "driver/platform/uefi_base.h"

inline constexpr EFI_GUID kPcieDeferralProtocolGuid = {
    0x1861E089, 0xCAA3, 0x473E, {0x84, 0x32, 0xDC, 0x1F, 0x94, 0xC6, 0xC1, 0xA6}};

struct PCIE_DEFERRAL_PROTOCOL {
  UINT16 Revision;
  UINT16 DeferralPort;
};
static_assert(__builtin_offsetof(PCIE_DEFERRAL_PROTOCOL, DeferralPort) == 2, "layout");
