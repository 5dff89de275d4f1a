// The SaNvsArea: its protocol on the driver's image handle, where the area lies, the values the
// driver puts there on any machine, and the bytes it carries over from the published inputs.
#include "tests/integration/efi/probe.h"

namespace probe {

namespace {

constexpr UINT8 kBrightnessPercentage = 100;
constexpr UINT16 kLtrMaxLatency = 0x0846;

void CheckPlacement(UINT8* Area) {
  UINT64 Address = reinterpret_cast<UINTN>(Area);
  Line AddressDetail;
  AddressDetail.Add("area at ").Hex(Address);
  Check("SaNvsArea lies below 4 GB", Area != nullptr && Address + kSaNvsAreaSize <= kFourGiB,
        AddressDetail);
  if (Area == nullptr) {
    return;
  }
  INT64 Type = MemoryTypeOf(Address, kSaNvsAreaSize);
  Line TypeDetail;
  TypeDetail.Add("memory type ").Dec(static_cast<UINT64>(Type));
  Check("SaNvsArea is ACPI NVS memory in the memory map", Type == EfiACPIMemoryNVS, TypeDetail);
}

void CheckMachineValues(const UINT8* Area) {
  UINT32 WindowBase = sim::GetLe32(Area, Nvs::kPciExpressBaseAddress);
  UINT32 Signature = sim::GetLe32(Area, Nvs::kProcessorSignature);
  Line Fields;
  Fields.Add("0x0B6=").Hex(WindowBase).Add(" 0x0EA=").Hex(Signature);
  Check("SaNvsArea holds the configuration-window base and the CPUID signature",
        WindowBase == kConfigWindowBase && Signature == CpuidEax(1), Fields);
  UINT8 Brightness = Byte(Area, Nvs::kBrightnessPercentage);
  UINT16 Snoop = sim::GetLe16(Area, Nvs::kLtrMaxSnoopLatency);
  UINT16 NoSnoop = sim::GetLe16(Area, Nvs::kLtrMaxNoSnoopLatency);
  Line Constants;
  Constants.Add("0x080=").Hex(Brightness).Add(" 0x0D0=").Hex(Snoop);
  Constants.Add(" 0x0D2=").Hex(NoSnoop);
  Check("SaNvsArea holds the fixed values 100 and 0x0846",
        Brightness == kBrightnessPercentage && Snoop == kLtrMaxLatency && NoSnoop == kLtrMaxLatency,
        Constants);
}

// Whether every SaDataHob byte reads at its SaNvsArea offset as published, or as 0 when nothing
// was published; the differing bytes go to Detail.
bool HobBytesAre(const UINT8* Area, bool Published, Line* Detail) {
  bool Ok = true;
  for (const HobValue& H : kHobValues) {
    UINT8 Expected = Published ? H.Value : 0;
    if (Byte(Area, H.NvsOffset) != Expected) {
      Ok = false;
      Detail->Add("at ").Hex(H.NvsOffset).Add("=").Hex(Byte(Area, H.NvsOffset)).Add(" ");
    }
  }
  return Ok;
}

}  // namespace

void CheckSaNvsArea(EFI_HANDLE DriverHandle, bool WithInputs, bool Bare) {
  EFI_STATUS Status;
  auto** Protocol = static_cast<UINT8**>(Locate(kSaNvsAreaProtocolGuid, &Status));
  Check("SaNvsAreaProtocol installed", Protocol != nullptr, StatusDetail("LocateProtocol", Status));
  if (Protocol == nullptr) {
    return;
  }
  VOID* OnImage = nullptr;
  Status = sBS->HandleProtocol(DriverHandle, &kSaNvsAreaProtocolGuid, &OnImage);
  Check("SaNvsAreaProtocol is on the driver's image handle",
        !EFI_ERROR(Status) && OnImage == Protocol, StatusDetail("HandleProtocol", Status));

  UINT8* Area = *Protocol;
  CheckPlacement(Area);
  if (Area == nullptr) {
    return;
  }
  CheckMachineValues(Area);
  if (Bare) {
    // Without an SaDataHob the fields that come from it stay 0.
    Line ZeroDetail;
    bool Zero = HobBytesAre(Area, false, &ZeroDetail);
    Check("without an SaDataHob its SaNvsArea fields stay 0", Zero, ZeroDetail);
  }
  if (!WithInputs) {
    return;
  }
  CheckGraphicsNvsFields(Area);
  CheckPcieNvsFields(Area);
  Line HobDetail;
  bool HobOk = HobBytesAre(Area, true, &HobDetail);
  Check("SaNvsArea carries the bytes of the published SaDataHob", HobOk, HobDetail);
}

}  // namespace probe
