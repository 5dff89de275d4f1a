// The driver's address translation protocol on QEMU's host bridge, whose memory-controller
// register block the services read is disabled: both directions refuse and leave their outputs
// alone.
#include "tests/integration/efi/probe.h"

namespace probe {

namespace {

// The driver's address translation interface.
struct DramAddress {
  UINT8 Reserved;
  UINT8 Channel;
  UINT8 Dimm;
  UINT8 Rank;
  UINT8 BankGroup;
  UINT8 Bank;
  UINT16 Column;
  UINT32 Row;
};
static_assert(sizeof(DramAddress) == 12, "DramAddress layout");
struct AddressTranslationProtocol {
  EFI_STATUS(EFIAPI* DramToSystemAddress)(const DramAddress* Address, UINT64* SystemAddress);
  EFI_STATUS(EFIAPI* SystemToDramAddress)(UINT64 SystemAddress, DramAddress* Address);
};

}  // namespace

void CheckAddressTranslation() {
  EFI_STATUS Status;
  auto* Translation =
      static_cast<AddressTranslationProtocol*>(Locate(kAddressTranslationProtocolGuid, &Status));
  Check("AddressTranslationProtocol installed", Translation != nullptr,
        StatusDetail("LocateProtocol", Status));
  if (Translation == nullptr) {
    return;
  }
  // QEMU's host bridge: the translation services read registers 0x48 and 0x60 through
  // 0xCF8/0xCFC, as the test does here.
  UINT32 MchBar = PciCf8Read32(0, 0, 0, 0x48);
  UINT32 Window = PciCf8Read32(0, 0, 0, 0x60);
  Line Registers;
  Registers.Add("host bridge 0x48=").Hex(MchBar).Add(" 0x60=").Hex(Window);
  if ((MchBar & 1) != 0 && (Window & 1) != 0) {
    Skip("address translation with a disabled register block", Registers.Text);
    return;
  }
  DramAddress Record;
  __builtin_memset(&Record, 0xA5, sizeof(Record));
  Status = Translation->SystemToDramAddress(0x100000, &Record);
  bool Untouched = true;
  for (UINTN I = 0; I < sizeof(Record); ++I) {
    Untouched = Untouched && reinterpret_cast<const UINT8*>(&Record)[I] == 0xA5;
  }
  Line Detail = StatusDetail("SystemToDramAddress", Status);
  Detail.Add(", ").Add(Registers.Text);
  Check("SystemToDramAddress on a disabled register block: EFI_UNSUPPORTED, record untouched",
        Status == EFI_UNSUPPORTED && Untouched, Detail);
  UINT64 System = 0x1122334455667788ULL;
  Status = Translation->DramToSystemAddress(&Record, &System);
  Check("DramToSystemAddress on a disabled register block: EFI_UNSUPPORTED, output untouched",
        Status == EFI_UNSUPPORTED && System == 0x1122334455667788ULL,
        StatusDetail("DramToSystemAddress", Status));
}

}  // namespace probe
