// The AddressTranslationProtocol: the driver's address decoder offered to other firmware
// modules. Each service reads the host-bridge and memory-controller registers afresh and runs
// the matching translation core; nothing is cached between calls.
#pragma once

#include <stddef.h>

#include "driver/address_translation/address_translation.h"
#include "driver/platform/uefi_base.h"

// 603DF7CA-1BA8-4C12-A98A-496DFE77EBDF
inline constexpr EFI_GUID kAddressTranslationProtocolGuid = {
    0x603DF7CA, 0x1BA8, 0x4C12, {0xA9, 0x8A, 0x49, 0x6D, 0xFE, 0x77, 0xEB, 0xDF}};

typedef EFI_STATUS(EFIAPI* ADDRESS_TRANSLATION_DRAM_TO_SYSTEM)(const DramAddress* Address,
                                                               UINT64* SystemAddress);
typedef EFI_STATUS(EFIAPI* ADDRESS_TRANSLATION_SYSTEM_TO_DRAM)(UINT64 SystemAddress,
                                                               DramAddress* Address);

struct AddressTranslationProtocol {
  ADDRESS_TRANSLATION_DRAM_TO_SYSTEM DramToSystemAddress;
  ADDRESS_TRANSLATION_SYSTEM_TO_DRAM SystemToDramAddress;
};
static_assert(offsetof(AddressTranslationProtocol, DramToSystemAddress) == 0, "layout");
static_assert(offsetof(AddressTranslationProtocol, SystemToDramAddress) == 8, "layout");
static_assert(sizeof(AddressTranslationProtocol) == 16, "layout");

// The installed interface.
extern const AddressTranslationProtocol kAddressTranslationProtocol;

// DRAM coordinates -> system address. EFI_INVALID_PARAMETER for a NULL pointer;
// EFI_UNSUPPORTED (output untouched) when the register block or the configuration window is
// disabled; EFI_UNSUPPORTED when the coordinates do not translate; else EFI_SUCCESS.
EFI_STATUS EFIAPI DramToSystemAddress(const DramAddress* Address, UINT64* SystemAddress);
// System address -> DRAM coordinates, with the same statuses. The record is written (Reserved =
// 0) whenever the registers could be read, also when the address does not translate.
EFI_STATUS EFIAPI SystemToDramAddress(UINT64 SystemAddress, DramAddress* Address);

// Reads the decode registers. EFI_UNSUPPORTED when MCHBAR or the configuration window is
// disabled (then nothing past the two base registers is read).
EFI_STATUS ReadAddressDecodeRegisters(AddressDecodeRegisters* Registers);

// Installs the protocol on a new handle; returns the status of the installation.
EFI_STATUS InstallAddressTranslationProtocol(VOID);
#if defined(SADXE_HOST_BUILD)
// Host builds: forget the handle of an earlier boot.
VOID ResetAddressTranslationState(VOID);
#endif
