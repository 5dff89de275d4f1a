// The legacy region protocol: installed, GetInfo unsupported, Lock refusing a range below the
// legacy option-ROM area, UnLock of the first 32 KB of it with the driver's 16 KB granularity.
#include "driver/platform/protocols/legacy_region2.h"
#include "tests/integration/efi/probe.h"

namespace probe {

void CheckLegacyRegion() {
  EFI_STATUS Status;
  auto* Region =
      static_cast<EFI_LEGACY_REGION2_PROTOCOL*>(Locate(kEfiLegacyRegion2ProtocolGuid, &Status));
  Check("Legacy Region 2 protocol installed", Region != nullptr,
        StatusDetail("LocateProtocol", Status));
  if (Region == nullptr) {
    return;
  }
  UINT32 Count = 0x5A5A5A5A;
  EFI_LEGACY_REGION_DESCRIPTOR* Descriptor = reinterpret_cast<EFI_LEGACY_REGION_DESCRIPTOR*>(0x1);
  Status = Region->GetInfo(Region, &Count, &Descriptor);
  Check("Legacy Region 2 GetInfo returns EFI_UNSUPPORTED and writes nothing",
        Status == EFI_UNSUPPORTED && Count == 0x5A5A5A5A &&
            Descriptor == reinterpret_cast<EFI_LEGACY_REGION_DESCRIPTOR*>(0x1),
        StatusDetail("GetInfo", Status));
  UINT32 Granularity = 0x12345678;
  Status = Region->Lock(Region, 0xBFFFF, 0x1000, &Granularity);
  Check("Legacy Region 2 Lock below 0xC0000 is EFI_INVALID_PARAMETER",
        Status == EFI_INVALID_PARAMETER && Granularity == 0x12345678, StatusDetail("Lock", Status));
  Granularity = 0;
  Status = Region->UnLock(Region, 0xC0000, 0x8000, &Granularity);
  Line Detail = StatusDetail("UnLock", Status);
  Detail.Add(", granularity ").Hex(Granularity);
  Check("Legacy Region 2 UnLock 0xC0000-0xC7FFF succeeds with granularity 0x4000",
        Status == EFI_SUCCESS && Granularity == 0x4000, Detail);
}

}  // namespace probe
