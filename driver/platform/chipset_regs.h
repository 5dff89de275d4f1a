// Registers outside the System Agent that the driver reads: the processor's package C-state MSR,
// the chipset's LPC/eSPI bridge and private register window, the ACPI power-management timer and
// the I/O APIC of the reference boards.
#pragma once

#include "driver/platform/uefi_base.h"

// MSR_PKG_CST_CONFIG_CONTROL: bits 3:0 limit the package C-state.
constexpr UINT32 kMsrPkgCstConfigControl = 0xE2;
constexpr UINT64 kPkgCStateLimitMask = 0x0F;

// The chipset's LPC/eSPI bridge (0/31/0), whose device ID identifies the chipset.
constexpr UINT32 kChipsetLpcDevice = 31;
constexpr UINT32 kChipsetLpcFunction = 0;
constexpr UINT16 kChipsetDeviceIdMask = 0xFFE0;

// The chipset's private register window: sideband port P's 64 KB block at base + (P << 16).
constexpr UINT64 kChipsetPrivateRegisterBase = 0xFD000000ULL;
constexpr UINT32 kChipsetPrivatePortShift = 16;
constexpr UINT64 ChipsetPrivateRegisterAddress(UINT8 PortId, UINT32 Register) {
  return kChipsetPrivateRegisterBase + (static_cast<UINT64>(PortId) << kChipsetPrivatePortShift) +
         Register;
}

// ACPI power-management timer: a 24-bit counter at 3.579545 MHz.
constexpr UINT16 kAcpiPmTimerPort = 0x1808;
constexpr UINT32 kAcpiPmTimerMask = 0x00FFFFFF;
constexpr UINT32 kAcpiPmTimerFrequency = 3579545;

// I/O APIC: an index register selects the register the data register reaches. Register 0 holds
// the APIC ID in bits 31:24.
constexpr UINT64 kIoApicBase = 0xFEC00000ULL;
constexpr UINT64 kIoApicIndexRegister = kIoApicBase + 0x00;
constexpr UINT64 kIoApicDataRegister = kIoApicBase + 0x10;
constexpr UINT8 kIoApicIdRegisterIndex = 0x00;
constexpr UINT32 kIoApicIdShift = 24;
