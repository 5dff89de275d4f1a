#include "driver/graphics/discrete_graphics.h"

#include "driver/core/acpi_nvs_memory.h"
#include "driver/core/policy.h"
#include "driver/core/sa_nvs_area.h"
#include "driver/graphics/graphics_ids.h"
#include "driver/graphics/igd_opregion.h"
#include "driver/graphics/pci_io_devices.h"
#include "driver/graphics/vbt.h"
#include "driver/platform/base_lib.h"
#include "driver/platform/debug_log.h"
#include "driver/platform/pci_config.h"
#include "driver/platform/pci_regs.h"
#include "driver/platform/sa_regs.h"
#include "driver/platform/uefi_globals.h"

namespace {

constexpr UINT32 kBusNumberMask = 0xFF;
constexpr UINT32 kDeviceNumberMask = 0x1F;
constexpr UINT32 kFunctionNumberMask = 0x07;

// Context: BOOLEAN, set to TRUE when a display controller off bus 0 is found.
BOOLEAN IsExternalDisplay(EFI_PCI_IO_PROTOCOL* PciIo, VOID* Context) {
  UINT8 Header[kPciHeaderSize];
  if (EFI_ERROR(ReadPciHeader(PciIo, Header)) || Header[kPciBaseClass] != kPciClassDisplay) {
    return FALSE;
  }
  UINTN Segment, Bus, Device, Function;
  EFI_STATUS Status = PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function);
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugWarn, "display controller location unknown, skipped: %r\n", Status));
    return FALSE;
  }
  if (Bus == 0) {
    return FALSE;
  }
  *static_cast<BOOLEAN*>(Context) = TRUE;
  return TRUE;
}

// The discrete device found and the part of its ROM that becomes its OpRegion.
struct DiscreteDevice {
  EFI_PCI_IO_PROTOCOL* PciIo;
  const UINT8* Source;
  UINTN Size;
};

BOOLEAN IsDiscreteGraphics(EFI_PCI_IO_PROTOCOL* PciIo, VOID* Context) {
  UINT8 Header[kPciHeaderSize];
  if (EFI_ERROR(ReadPciHeader(PciIo, Header))) {
    return FALSE;
  }
  OptionRomImage Rom = PciIoRom(PciIo);
  if (!RomHasSignature(Rom) || Read16At(Header, kPciDeviceId) != kDiscreteGraphicsDeviceId) {
    return FALSE;
  }
  UINTN Offset = Read16At(Rom.Base, kOptionRomVbtOffset);
  UINTN InitSize = RomInitSize(Rom);
  if (InitSize > Rom.Size || Offset >= InitSize) {
    DEBUG((kDebugWarn,
           "discrete ROM passed over: VBT offset 0x%x, initialization size 0x%lx, "
           "image 0x%lx bytes\n",
           static_cast<UINT32>(Offset), static_cast<UINT64>(InitSize),
           static_cast<UINT64>(Rom.Size)));
    return FALSE;
  }
  auto* Found = static_cast<DiscreteDevice*>(Context);
  Found->PciIo = PciIo;
  Found->Source = Rom.Base + Offset;
  Found->Size = InitSize - Offset;
  return TRUE;
}

UINT8* AllocateDiscreteOpRegion(UINTN Size) {
  EFI_STATUS Status;
  auto* Block = static_cast<UINT8*>(AllocateAcpiNvsBelow4Gb(Size, &Status));
  if (Block == nullptr) {
    DEBUG((kDebugError, "discrete OpRegion allocation of 0x%lx bytes failed: %r\n",
           static_cast<UINT64>(Size), Status));
  }
  return Block;
}

// Points the discrete device at its OpRegion, with the platform's configuration bits added.
VOID PublishDiscreteOpRegion(const DiscreteDevice& Device, UINT8* Block,
                             const SA_MISC_CONFIG* Misc) {
  UINTN Segment, Bus, DeviceNumber, Function;
  EFI_STATUS Status =
      Device.PciIo->GetLocation(Device.PciIo, &Segment, &Bus, &DeviceNumber, &Function);
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugError, "discrete graphics location unknown: %r\n", Status));
    return;
  }
  if (Device.Size >= kDiscreteOpRegionPlatformConfig + sizeof(UINT32)) {
    UINT32 Extra = Misc == nullptr ? 0 : Misc->DiscretePlatformConfig;
    Write32At(Block, kDiscreteOpRegionPlatformConfig,
              Read32At(Block, kDiscreteOpRegionPlatformConfig) | Extra);
  } else {
    DEBUG((kDebugWarn, "discrete OpRegion of 0x%lx bytes has no PlatformConfig\n",
           static_cast<UINT64>(Device.Size)));
  }
  PciWrite32(static_cast<UINT32>(Bus) & kBusNumberMask,
             static_cast<UINT32>(DeviceNumber) & kDeviceNumberMask,
             static_cast<UINT32>(Function) & kFunctionNumberMask, kDiscreteGraphicsOpRegionAddress,
             static_cast<UINT32>(AddressOf(Block)));
}

}  // namespace

VOID DetectExternalGraphics(VOID) {
  IGD_OPREGION* OpRegion = gGraphics.IgdOpRegionProtocol.OpRegion;
  if (OpRegion == nullptr) {
    return;
  }
  OpRegion->PlatformConfig =
      (OpRegion->PlatformConfig | kPlatformConfigDetectionDone) & ~kPlatformConfigExternalGraphics;
  BOOLEAN Found = FALSE;
  if (EFI_ERROR(VisitPciIoDevices(IsExternalDisplay, &Found))) {
    return;
  }
  if (Found) {
    OpRegion->PlatformConfig |= kPlatformConfigExternalGraphics;
  }
}

VOID SetupDiscreteOpRegion(VOID) {
  const SA_MISC_CONFIG* Misc = FindSaMiscConfig(kSaMiscConfigDiscreteFieldsEnd);
  EFI_STATUS Status;
  SA_NVS_AREA* Area = LocateSaNvsArea(&Status);
  if (Area == nullptr) {
    DEBUG((kDebugError, "discrete OpRegion: no SaNvsArea: %r\n", Status));
    return;
  }
  DiscreteDevice Device = {nullptr, nullptr, 0};
  Status = VisitPciIoDevices(IsDiscreteGraphics, &Device);
  if (EFI_ERROR(Status)) {
    return;
  }
  UINTN Size = Device.PciIo == nullptr ? kDiscreteOpRegionDefaultSize : Device.Size;
  UINT8* Block = AllocateDiscreteOpRegion(Size);
  if (Block == nullptr) {
    return;
  }
  gGraphics.DiscreteOpRegion = Block;
  gGraphics.DiscreteOpRegionSize = Size;
  Area->DiscreteOpRegionAddress = static_cast<UINT32>(AddressOf(Block));
  if (Device.PciIo == nullptr) {
    return;
  }
  CopyMem(Block, Device.Source, Device.Size);
  PublishDiscreteOpRegion(Device, Block, Misc);
}
