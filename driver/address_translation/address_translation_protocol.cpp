// The AddressTranslationProtocol services and their installation.
#include "driver/address_translation/address_translation_protocol.h"

#include "driver/address_translation/decode_state.h"
#include "driver/platform/hw_access.h"
#include "driver/platform/pci_config.h"
#include "driver/platform/uefi_globals.h"

namespace address_decode {

DECODE_STATE_STORAGE AddressTranslationState gAddressTranslation = {};

}  // namespace address_decode

using address_decode::gAddressTranslation;

namespace {

// Host-bridge register through the configuration ports. The address/data pair is kept
// together: interrupts are off across it and the address port gets its old value back, so an
// interrupt handler or a caller using the same ports sees nothing change.
UINT32 ReadHostBridgeThroughPorts(UINT32 Register) {
  const PciPortAccess Access = BeginPciPortAccess(0, 0, 0, Register);
  const UINT32 Value = IoRead32(kPciConfigDataPort);
  EndPciPortAccess(Access);
  return Value;
}

// Both register blocks lie below 4 GB: addresses are formed in 32 bits.
UINT32 Read32Below4Gb(UINT32 Base, UINT32 Offset) {
  return MmioRead32(static_cast<UINT32>(Base + Offset));
}

// High is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is undefined.
// Low fits in 32 bits, so the addition cannot carry: High 0x1 and Low 0x80000000 give 0x180000000.
UINT64 ReadPair(UINT32 Base, UINT32 HighOffset, UINT32 LowOffset) {
  const UINT64 High = Read32Below4Gb(Base, HighOffset);
  const UINT64 Low = Read32Below4Gb(Base, LowOffset);
  return (High << 32) + Low;
}

}  // namespace

// The two base registers come through the ports because the window's own address is unknown until
// one of them is read. Registers is written only after both enable checks pass, so a failure
// leaves it unchanged.
EFI_STATUS ReadAddressDecodeRegisters(AddressDecodeRegisters* Registers) {
  const UINT32 MchBar = ReadHostBridgeThroughPorts(kHostBridgeMchBar);
  if ((MchBar & kHostBridgeMchBarEnable) == 0) {
    return EFI_UNSUPPORTED;
  }
  const UINT32 PciExBar = ReadHostBridgeThroughPorts(kHostBridgePciExBar);
  if ((PciExBar & kHostBridgePciExBarEnable) == 0) {
    return EFI_UNSUPPORTED;
  }
  const UINT32 Mch = MchBar & kHostBridgeMchBarAddressMask;
  const UINT32 Window =
      PciExBar & kHostBridgePciExBarAddressMask;  // host bridge = bus 0, device 0, function 0

  Registers->Tolud = Read32Below4Gb(Window, kHostBridgeTolud);
  Registers->RemapBase = ReadPair(Window, kHostBridgeRemapBaseHigh, kHostBridgeRemapBase);
  Registers->RemapLimit = ReadPair(Window, kHostBridgeRemapLimitHigh, kHostBridgeRemapLimit);
  Registers->Tom = ReadPair(Window, kHostBridgeTomHigh, kHostBridgeTom);
  Registers->ChannelHash = Read32Below4Gb(Mch, kMchBarChannelHash);
  Registers->InterChannelDecode = Read32Below4Gb(Mch, kMchBarInterChannelDecode);
  Registers->IntraChannelDecode[0] = Read32Below4Gb(Mch, kMchBarIntraChannelDecode0);
  Registers->IntraChannelDecode[1] = Read32Below4Gb(Mch, kMchBarIntraChannelDecode1);
  Registers->DimmDecode[0] = Read32Below4Gb(Mch, kMchBarDimmDecode0);
  Registers->DimmDecode[1] = Read32Below4Gb(Mch, kMchBarDimmDecode1);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SystemToDramAddress(UINT64 SystemAddress, DramAddress* Address) {
  if (Address == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  AddressDecodeRegisters Registers;
  const EFI_STATUS Status = ReadAddressDecodeRegisters(&Registers);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT16 Channel = 0, Dimm = 0, Rank = 0, BankGroup = 0, Bank = 0, Column = 0;
  UINT32 Row = 0;
  const BOOLEAN Placed = TranslateSystemToDram(&kDecodeServices, SystemAddress, Registers, &Channel,
                                               &Dimm, &Rank, &BankGroup, &Bank, &Row, &Column);
  Address->Reserved = 0;
  Address->Channel = static_cast<UINT8>(Channel);
  Address->Dimm = static_cast<UINT8>(Dimm);
  Address->Rank = static_cast<UINT8>(Rank);
  Address->BankGroup = static_cast<UINT8>(BankGroup);
  Address->Bank = static_cast<UINT8>(Bank);
  Address->Row = Row;
  Address->Column = Column;
  return Placed ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI DramToSystemAddress(const DramAddress* Address, UINT64* SystemAddress) {
  if (Address == nullptr || SystemAddress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  AddressDecodeRegisters Registers;
  const EFI_STATUS Status = ReadAddressDecodeRegisters(&Registers);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const BOOLEAN Placed = TranslateDramToSystem(
      &kDecodeServices, Address->Channel, Address->Dimm, Address->Rank, Address->BankGroup,
      Address->Bank, Address->Row, Address->Column, Registers, SystemAddress);
  return Placed ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

const AddressTranslationProtocol kAddressTranslationProtocol = {DramToSystemAddress,
                                                                SystemToDramAddress};

EFI_STATUS InstallAddressTranslationProtocol(VOID) {
  gAddressTranslation.Handle = nullptr;
  return gBS->InstallProtocolInterface(
      &gAddressTranslation.Handle, &kAddressTranslationProtocolGuid, EFI_NATIVE_INTERFACE,
      const_cast<AddressTranslationProtocol*>(&kAddressTranslationProtocol));
}

#if defined(SADXE_HOST_BUILD)
VOID ResetAddressTranslationState(VOID) {
  gAddressTranslation.Handle = nullptr;
  gAddressTranslation.Cache.Services = nullptr;
}
#endif
