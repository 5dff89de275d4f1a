#include "driver/graphics/igd_opregion.h"

#include "driver/core/acpi_nvs_memory.h"
#include "driver/core/library_init.h"
#include "driver/core/policy.h"
#include "driver/core/sa_nvs_area.h"
#include "driver/graphics/graphics_ids.h"
#include "driver/platform/base_lib.h"
#include "driver/platform/boot_script.h"
#include "driver/platform/debug_log.h"
#include "driver/platform/pci_config.h"
#include "driver/platform/pci_regs.h"
#include "driver/platform/sa_regs.h"
#include "driver/platform/uefi_globals.h"

// The installed IgdOpRegionProtocol interface is a member of this object, so other drivers hold a
// pointer into it and see later changes to its OpRegion field.
GraphicsState gGraphics = {};

const GraphicsState* GetGraphicsState(VOID) {
  return &gGraphics;
}

#if defined(SADXE_HOST_BUILD)
VOID ResetGraphicsState(VOID) {
  gGraphics = GraphicsState{};
}
#endif

static_assert(kGraphicsConfigBacklightLevels == kBacklightLevelCount,
              "the policy gives every level of the OpRegion's map");

namespace {

IGD_OPREGION* AllocateOpRegion(VOID) {
  EFI_STATUS Status;
  auto* OpRegion = static_cast<IGD_OPREGION*>(AllocateAcpiNvsBelow4Gb(kIgdOpRegionSize, &Status));
  if (OpRegion == nullptr) {
    DEBUG((kDebugError, "IgdOpRegion allocation failed: %r\n", Status));
  }
  return OpRegion;
}

VOID WriteHeader(IGD_OPREGION* OpRegion, const GRAPHICS_CONFIG* Graphics) {
  CopyMem(OpRegion->Signature, kIgdOpRegionSignature, kIgdOpRegionSignatureSize);
  OpRegion->Size = kIgdOpRegionSizeKb;
  OpRegion->Version = kIgdOpRegionVersion;
  OpRegion->Mailboxes = kIgdOpRegionMailboxes;
  UINT32 PlatformConfig = Graphics == nullptr ? 0 : Graphics->PlatformConfig;
  OpRegion->PlatformConfig = PlatformConfig | kPlatformConfigDriverReady;
}

VOID WriteBacklightGroup(IGD_OPREGION* OpRegion, const GRAPHICS_CONFIG* Graphics,
                         const SA_NVS_AREA* Area) {
  OpRegion->BacklightBrightness = kBacklightBrightnessFull;
  OpRegion->PanelFitting = kPanelFittingDefault;
  UINT8 Level = Area == nullptr ? 0 : Area->GfxPowerConservation;
  OpRegion->PowerConservation = static_cast<UINT32>(Level & kPowerConservationLevelMask)
                                << kPowerConservationShift;
  OpRegion->CurrentBacklightLevel = kCurrentBacklightLevelDefault;
  if (Graphics == nullptr) {
    return;
  }
  for (UINTN Index = 0; Index < kBacklightLevelCount; ++Index) {
    OpRegion->BacklightLevelMap[Index] = Graphics->BacklightLevelMap[Index];
  }
  OpRegion->PlatformEvents = Graphics->PlatformEvents;
}

// Points the IGD at the block and routes its software SCI as an SCI, then records both
// registers as they read back, so S3 resume restores them.
VOID ProgramIgdRegisters(const IGD_OPREGION* OpRegion) {
  PciWrite32(kSaBus, kIgdDevice, kIgdFunction, kIgdOpRegionAddress,
             static_cast<UINT32>(AddressOf(OpRegion)));
  UINT16 Sci = PciRead16(kSaBus, kIgdDevice, kIgdFunction, kIgdSwsci);
  // The trigger bit is written as 0, so this update does not itself request an SCI; bits other
  // than these two keep the value just read.
  Sci = static_cast<UINT16>((Sci & ~kIgdSwsciTrigger) | kIgdSwsciRouteSci);
  PciWrite16(kSaBus, kIgdDevice, kIgdFunction, kIgdSwsci, Sci);

  BootScriptMemWrite(EfiBootScriptWidthUint32,
                     PciConfigAddress(kSaBus, kIgdDevice, kIgdFunction, kIgdOpRegionAddress),
                     PciRead32(kSaBus, kIgdDevice, kIgdFunction, kIgdOpRegionAddress));
  // Recorded as a dword although the register is written as 16 bits, so the two bytes after it are
  // saved and replayed as well.
  BootScriptMemWrite(EfiBootScriptWidthUint32,
                     PciConfigAddress(kSaBus, kIgdDevice, kIgdFunction, kIgdSwsci),
                     PciRead32(kSaBus, kIgdDevice, kIgdFunction, kIgdSwsci));
}

}  // namespace

BOOLEAN IgdPresent(VOID) {
  return PciRead16(kSaBus, kIgdDevice, kIgdFunction, kPciVendorId) != kPciVendorIdAbsent;
}

SA_NVS_AREA* LocateSaNvsArea(EFI_STATUS* Status) {
  SA_NVS_AREA_PROTOCOL* Protocol;
  *Status = LocateProtocolInterface(&kSaNvsAreaProtocolGuid, reinterpret_cast<VOID**>(&Protocol));
  if (EFI_ERROR(*Status) || Protocol == nullptr) {
    if (!EFI_ERROR(*Status)) {
      *Status = EFI_NOT_FOUND;
    }
    return nullptr;
  }
  return Protocol->Area;
}

EFI_STATUS IgdOpRegionInit(VOID) {
  VOID* Policy;
  EFI_STATUS Status = LocateProtocolInterface(&kSaPolicyProtocolGuid, &Policy);
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugError, "IgdOpRegion: no SaPolicy: %r\n", Status));
    return Status;
  }
  // A missing block leaves its fields zero; the block is still built for the OS driver.
  const GRAPHICS_CONFIG* Graphics = FindGraphicsConfig(kGraphicsConfigOpRegionFieldsEnd);
  if (Graphics == nullptr) {
    DEBUG((kDebugWarn, "IgdOpRegion: no GraphicsConfig, its fields stay zero\n"));
  }
  EFI_STATUS NvsStatus = EFI_SUCCESS;
  SA_NVS_AREA* Area = LocateSaNvsArea(&NvsStatus);
  if (Area == nullptr) {
    DEBUG((kDebugWarn, "IgdOpRegion: no SaNvsArea: %r\n", NvsStatus));
  }

  IGD_OPREGION* OpRegion = AllocateOpRegion();
  gGraphics.IgdOpRegionProtocol.OpRegion = OpRegion;
  if (OpRegion == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Area != nullptr) {
    Area->IgdOpRegionAddress = static_cast<UINT32>(AddressOf(OpRegion));
  }
  if (PciRead32(kSaBus, kIgdDevice, kIgdFunction, kPciVendorId) == kPciAbsentDword) {
    return EFI_SUCCESS;
  }
  WriteHeader(OpRegion, Graphics);
  WriteBacklightGroup(OpRegion, Graphics, Area);
  ProgramIgdRegisters(OpRegion);

  EFI_HANDLE Handle = nullptr;
  Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &kIgdOpRegionProtocolGuid,
                                                  &gGraphics.IgdOpRegionProtocol, nullptr);
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugError, "IgdOpRegionProtocol not installed: %r\n", Status));
  }
  return EFI_SUCCESS;
}
