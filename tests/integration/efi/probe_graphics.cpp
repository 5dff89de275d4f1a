// Graphics: the GraphicsConfig bytes the SaNvsArea carries, the IGD OpRegion (its memory, its
// address in the SaNvsArea, its header and backlight group, its register write for S3) and the
// discrete OpRegion.
#include "driver/platform/protocols/pci_io.h"
#include "tests/integration/efi/probe.h"

namespace probe {

namespace {

// Byte offsets in the IGD OpRegion the probe reads.
struct OpRegion {
  static constexpr UINTN kSignature = 0x000;          // 16 bytes
  static constexpr UINTN kSizeKb = 0x010;             // u32
  static constexpr UINTN kVersion = 0x014;            // u32
  static constexpr UINTN kMailboxes = 0x058;          // u32
  static constexpr UINTN kPlatformConfig = 0x060;     // u32
  static constexpr UINTN kBacklightTarget = 0x310;    // u32
  static constexpr UINTN kPanelFitting = 0x314;       // u32
  static constexpr UINTN kCurrentBacklight = 0x318;   // u32
  static constexpr UINTN kBacklightLevels = 0x31C;    // 20 x u16
  static constexpr UINTN kPowerConservation = 0x39E;  // u32
  static constexpr UINTN kPlatformEvents = 0x3A6;     // u32
};
// The IGD register that holds the OpRegion's address.
constexpr UINT64 kIgdOpRegionRegister = kIgdConfigSpace + 0xFC;

// Whether the firmware's PCI bus driver lists a display controller (base class 0x03) on a bus
// other than 0, found through the firmware's own PCI I/O instances.
bool DisplayControllerOffBusZero() {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(
          sBS->LocateHandleBuffer(ByProtocol, &kEfiPciIoProtocolGuid, nullptr, &Count, &Handles))) {
    return false;
  }
  bool Found = false;
  for (UINTN I = 0; I < Count && !Found; ++I) {
    VOID* Interface = nullptr;
    if (EFI_ERROR(sBS->HandleProtocol(Handles[I], &kEfiPciIoProtocolGuid, &Interface))) {
      continue;
    }
    auto* PciIo = static_cast<EFI_PCI_IO_PROTOCOL*>(Interface);
    UINT8 Header[64];
    UINTN Segment, Bus, Device, Function;
    Found = !EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 0, 16, Header)) &&
            Header[0x0B] == 0x03 &&
            !EFI_ERROR(PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function)) && Bus > 0;
  }
  sBS->FreePool(Handles);
  return Found;
}

bool IsZero(const UINT8* Bytes, UINTN Size) {
  for (UINTN I = 0; I < Size; ++I) {
    if (Bytes[I] != 0) {
      return false;
    }
  }
  return true;
}

// Without SaPolicy the OpRegion step does nothing: no block, no protocol, no address.
void CheckNoOpRegion(VOID* Protocol) {
  EFI_STATUS Status;
  const UINT8* Area = LocateSaNvsArea(&Status);
  Check(
      "without SaPolicy no IgdOpRegion is built",
      Protocol == nullptr && Area != nullptr && sim::GetLe32(Area, Nvs::kIgdOpRegionAddress) == 0);
}

void CheckOpRegionPlacement(const UINT8* Region) {
  UINT64 Address = reinterpret_cast<UINTN>(Region);
  INT64 Type = MemoryTypeOf(Address, kIgdOpRegionSize);
  Line TypeDetail;
  TypeDetail.Add("at ").Hex(Address).Add(", memory type ").Dec(static_cast<UINT64>(Type));
  Check("IgdOpRegion: 8 KB of ACPI NVS memory below 4 GB",
        Type == EfiACPIMemoryNVS && Address + kIgdOpRegionSize <= kFourGiB, TypeDetail);
  EFI_STATUS Status;
  const UINT8* Area = LocateSaNvsArea(&Status);
  Line NvsDetail;
  if (Area != nullptr) {
    NvsDetail.Add("SaNvsArea 0x000=").Hex(sim::GetLe32(Area, Nvs::kIgdOpRegionAddress));
  }
  Check("SaNvsArea offset 0 holds the IgdOpRegion address",
        Area != nullptr &&
            sim::GetLe32(Area, Nvs::kIgdOpRegionAddress) == static_cast<UINT32>(Address),
        NvsDetail);
}

// End of DXE has run: PlatformConfig has bit 8 set, and bit 7 when a display controller sits
// off bus 0, as the firmware's own PCI I/O instances tell.
void CheckOpRegionHeader(const UINT8* Region, Line IdDetail) {
  bool External = DisplayControllerOffBusZero();
  UINT32 PlatformConfig = kPlatformConfigValue | 0x2U | 0x100U | (External ? 0x80U : 0U);
  UINT32 Found = sim::GetLe32(Region, OpRegion::kPlatformConfig);
  bool HeaderOk = __builtin_memcmp(Region + OpRegion::kSignature, "VexilGraphicsMem", 16) == 0 &&
                  sim::GetLe32(Region, OpRegion::kSizeKb) == 8 &&
                  sim::GetLe32(Region, OpRegion::kVersion) == 0x02000000 &&
                  sim::GetLe32(Region, OpRegion::kMailboxes) == 0x1F && Found == PlatformConfig;
  IdDetail.Add(", PlatformConfig ").Hex(Found).Add(", expected ").Hex(PlatformConfig);
  Check("IgdOpRegion header: signature, size, version, mailboxes, PlatformConfig", HeaderOk,
        IdDetail);
}

void CheckOpRegionBacklight(const UINT8* Region) {
  bool LevelsOk = true;
  for (UINTN I = 0; I < layout::GraphicsConfig::kBacklightLevelCount; ++I) {
    LevelsOk =
        LevelsOk && sim::GetLe16(Region, OpRegion::kBacklightLevels + 2 * I) == BacklightLevel(I);
  }
  UINT32 Conservation = (static_cast<UINT32>(kPowerConservationValue) & 0x1F) << 1;
  bool BacklightOk = sim::GetLe32(Region, OpRegion::kBacklightTarget) == 0xFF &&
                     sim::GetLe32(Region, OpRegion::kPanelFitting) == 0x80000006 &&
                     sim::GetLe32(Region, OpRegion::kCurrentBacklight) == 0x80000064 && LevelsOk &&
                     sim::GetLe32(Region, OpRegion::kPowerConservation) == Conservation &&
                     sim::GetLe32(Region, OpRegion::kPlatformEvents) == kPlatformEventsValue;
  Check("IgdOpRegion backlight group and PlatformEvents from the published GraphicsConfig",
        BacklightOk);
}

// The register write for S3: register 0xFC as it reads back through the window.
void CheckOpRegionBootScript() {
  UINT32 OpRegionRegister =
      *reinterpret_cast<volatile const UINT32*>(static_cast<UINTN>(kIgdOpRegionRegister));
  bool Recorded = HasBootScriptRecord(kOpMemWrite, 2, kIgdOpRegionRegister, OpRegionRegister);
  Line RecordDetail;
  RecordDetail.Add("register 0xFC reads ").Hex(OpRegionRegister);
  Check("the boot script restores IGD register 0xFC with the value it reads back", Recorded,
        RecordDetail);
}

}  // namespace

void CheckGraphicsNvsFields(const UINT8* Area) {
  bool GraphicsOk = true;
  Line GraphicsDetail;
  for (const GraphicsValue& G : kGraphicsValues) {
    if (Byte(Area, G.NvsOffset) != G.Value) {
      GraphicsOk = false;
      GraphicsDetail.Add("at ").Hex(G.NvsOffset).Add("=").Hex(Byte(Area, G.NvsOffset)).Add(" ");
    }
  }
  Check("SaNvsArea carries the GraphicsConfig bytes of the published SaPolicy", GraphicsOk,
        GraphicsDetail);
}

// Whether the driver fills the OpRegion's header depends on what the IGD's vendor and device ID
// read through the configuration window; the probe reads the same register.
void CheckIgdOpRegion(bool WithInputs, bool Bare) {
  EFI_STATUS Status;
  auto** Protocol = static_cast<UINT8**>(Locate(kIgdOpRegionProtocolGuid, &Status));
  if (Bare) {
    CheckNoOpRegion(Protocol);
    return;
  }
  Check("IgdOpRegionProtocol installed", Protocol != nullptr,
        StatusDetail("LocateProtocol", Status));
  if (Protocol == nullptr || *Protocol == nullptr) {
    return;
  }
  const UINT8* Region = *Protocol;
  CheckOpRegionPlacement(Region);
  if (!WithInputs) {
    return;
  }
  UINT32 Id = *reinterpret_cast<volatile const UINT32*>(static_cast<UINTN>(kIgdConfigSpace));
  Line IdDetail;
  IdDetail.Add("IGD ID through the window ").Hex(Id);
  if (Id == 0xFFFFFFFF) {
    Check("IgdOpRegion stays zero when no IGD answers", IsZero(Region, kIgdOpRegionSize), IdDetail);
    return;
  }
  CheckOpRegionHeader(Region, IdDetail);
  CheckOpRegionBacklight(Region);
  CheckOpRegionBootScript();
}

// QEMU has no device with the platform's discrete graphics device ID, so SaNvsArea 0x130 names a
// zeroed 8 KB block of ACPI NVS below 4 GB.
void CheckDiscreteOpRegion() {
  EFI_STATUS Status;
  const UINT8* Area = LocateSaNvsArea(&Status);
  if (Area == nullptr) {
    Check("SaNvsArea for the discrete OpRegion", false, StatusDetail("LocateProtocol", Status));
    return;
  }
  UINT32 Address = sim::GetLe32(Area, Nvs::kDiscreteOpRegionAddress);
  INT64 Type = Address == 0 ? -1 : MemoryTypeOf(Address, kIgdOpRegionSize);
  bool Zero = Address != 0 &&
              IsZero(reinterpret_cast<const UINT8*>(static_cast<UINTN>(Address)), kIgdOpRegionSize);
  Line Detail;
  Detail.Add("SaNvsArea 0x130=").Hex(Address).Add(", memory type ").Dec(static_cast<UINT64>(Type));
  Check("SaNvsArea 0x130 names a zeroed 8 KB ACPI NVS discrete OpRegion",
        Type == EfiACPIMemoryNVS && Zero, Detail);
}

}  // namespace probe
