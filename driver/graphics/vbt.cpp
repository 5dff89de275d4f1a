#include "driver/graphics/vbt.h"

#include "driver/core/library_init.h"
#include "driver/core/policy.h"
#include "driver/graphics/graphics_ids.h"
#include "driver/graphics/igd_opregion.h"
#include "driver/graphics/pci_io_devices.h"
#include "driver/platform/base_lib.h"
#include "driver/platform/debug_log.h"
#include "driver/platform/protocols/gop_version.h"
#include "driver/platform/protocols/legacy_bios.h"
#include "driver/platform/uefi_globals.h"

namespace {

const CHAR8 kGopVersionLanguage[] = "en-US";

static_assert(kGraphicsConfigGopVersionBytes == kGopVersionUnits * sizeof(CHAR16),
              "the policy's version field holds what the OpRegion's does");

const GRAPHICS_CONFIG* LocateGraphicsConfig(EFI_STATUS* Status) {
  VOID* Policy;
  *Status = LocateProtocolInterface(&kSaPolicyProtocolGuid, &Policy);
  if (EFI_ERROR(*Status)) {
    DEBUG((kDebugError, "VBT: no SaPolicy: %r\n", *Status));
    return nullptr;
  }
  return FindGraphicsConfig(kGraphicsConfigVbtFieldsEnd);
}

// Legacy boot is allowed and a legacy BIOS can run video ROMs.
BOOLEAN LegacyVideoPathsAllowed(VOID) {
  const EFI_HOB_GUID_TYPE* Hob = FindGuidHob(&kLegacyBootHobGuid);
  if (Hob == nullptr || Hob->Header.HobLength < kLegacyBootHobSize ||
      (ReadByteAt(Hob, kLegacyBootHobLegacyBootEnable) & kLegacyBootEnableBit) == 0) {
    return FALSE;
  }
  VOID* LegacyBios;
  return LocateProtocolInterface(&kEfiLegacyBiosProtocolGuid, &LegacyBios) == EFI_SUCCESS;
}

// The video ROM the legacy BIOS shadowed at 0xC0000. Every read stays inside the option ROM
// area, the memory that is there to be read whatever the image's own size fields say: a size
// field is the image's claim about itself, not a bound the driver can rely on.
OptionRomImage LegacyVideoRom(VOID) {
  return {reinterpret_cast<const UINT8*>(kLegacyVideoRomBase), kLegacyVideoRomAreaSize};
}

// A ROM image of the IGD's vendor: 0xAA55 and a PCI data structure with kIgdVendorId.
BOOLEAN IgdRomValid(OptionRomImage Rom) {
  const UINT8* PciData = RomPciData(Rom);
  return PciData != nullptr && Read16At(PciData, kPciDataVendorIdOffset) == kIgdVendorId;
}

BOOLEAN IsIgdVideoRom(EFI_PCI_IO_PROTOCOL* PciIo, VOID* Context) {
  OptionRomImage Rom = PciIoRom(PciIo);
  const UINT8* PciData = RomPciData(Rom);
  if (PciData == nullptr || Read16At(PciData, kPciDataVendorIdOffset) != kIgdVendorId ||
      PciData[kPciDataProgInterfaceOffset] != kVgaProgInterface ||
      PciData[kPciDataSubClassOffset] != kVgaSubClass ||
      PciData[kPciDataBaseClassOffset] != kVgaBaseClass) {
    return FALSE;
  }
  *static_cast<OptionRomImage*>(Context) = Rom;
  return TRUE;
}

// TRUE when a VBT of Size bytes fits the OpRegion's field; a larger one is refused whole, as a
// cut VBT would describe blocks that are not there.
BOOLEAN VbtFitsField(UINTN Size) {
  if (Size <= kIgdOpRegionVbtSize) {
    return TRUE;
  }
  DEBUG((kDebugError, "VBT of 0x%lx bytes does not fit the 0x%lx-byte field: %r\n",
         static_cast<UINT64>(Size), static_cast<UINT64>(kIgdOpRegionVbtSize), EFI_BAD_BUFFER_SIZE));
  return FALSE;
}

// The memory path: a VBT that GraphicsConfig names. Returns EFI_NOT_FOUND to go on to the ROM
// candidate.
EFI_STATUS LoadVbtFromMemory(IGD_OPREGION* OpRegion) {
  EFI_STATUS Status;
  const GRAPHICS_CONFIG* Graphics = LocateGraphicsConfig(&Status);
  if (Graphics == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINT64 Address = Graphics->VbtAddress;
  UINT32 Limit = Graphics->VbtSize;
  if (Address == 0) {
    return EFI_NOT_FOUND;
  }
  UINT8* Vbt = reinterpret_cast<UINT8*>(static_cast<UINTN>(Address));
  if (!VbtHasSignature(Vbt)) {
    DEBUG((kDebugWarn, "no VBT signature at 0x%lx, buffer released\n", Address));
    FreePoolBuffer(Vbt);
    return EFI_NOT_FOUND;
  }
  // The policy's limit shortens the VBT in place: its size field then tells the OS the same.
  if (Limit != 0 && VbtSizeField(Vbt) > Limit) {
    SetVbtSizeField(Vbt, static_cast<UINT16>(Limit));
  }
  UINTN Size = VbtSizeField(Vbt);
  // The version string goes with the memory path whether or not the VBT itself fits.
  CopyVersionString(reinterpret_cast<UINT8*>(OpRegion->GopVersion), Graphics->GopVersion);
  if (!VbtFitsField(Size)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  CopyMem(OpRegion->Vbt, Vbt, Size);
  return EFI_SUCCESS;
}

// The ROM path: the VBT at the candidate's VBT offset, wholly inside the readable area. The
// candidate need not be a valid image: "$VBT" at its VBT offset is enough.
EFI_STATUS LoadVbtFromRom(IGD_OPREGION* OpRegion, OptionRomImage Rom) {
  UINTN Offset = 0;
  if (!RomVbtOffset(Rom, &Offset) || !VbtHasSignature(Rom.Base + Offset)) {
    DEBUG((kDebugWarn, "no VBT in the video ROM at 0x%lx: %r\n", AddressOf(Rom.Base),
           EFI_UNSUPPORTED));
    return EFI_UNSUPPORTED;
  }
  const UINT8* Vbt = Rom.Base + Offset;
  UINTN Size = VbtSizeField(Vbt);
  UINTN Room = Rom.Size - Offset;
  if (Size > Room || kVbtVbiosVersionEnd > Room) {
    DEBUG((kDebugError, "VBT at ROM offset 0x%x runs past the 0x%lx readable bytes: %r\n",
           static_cast<UINT32>(Offset), static_cast<UINT64>(Rom.Size), EFI_UNSUPPORTED));
    return EFI_UNSUPPORTED;
  }
  if (!VbtFitsField(Size)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  CopyMem(OpRegion->VbiosVersion, Vbt + kVbtVbiosVersionOffset, kIgdOpRegionVbiosVersionSize);
  CopyMem(OpRegion->Vbt, Vbt, Size);
  return EFI_SUCCESS;
}

}  // namespace

UINTN CopyVersionString(UINT8* Destination, const UINT8* Source) {
  UINTN Units = 0;
  for (; Units < kGopVersionUnits - 1; ++Units) {
    UINT16 Unit = Read16At(Source, 2 * Units);
    if (Unit == 0) {
      break;
    }
    Write16At(Destination, 2 * Units, Unit);
  }
  Write16At(Destination, 2 * Units, 0);
  return Units;
}

VOID UpdateGopVersion(VOID) {
  EFI_STATUS Status;
  const GRAPHICS_CONFIG* Graphics = LocateGraphicsConfig(&Status);
  if (Graphics == nullptr) {
    DEBUG((kDebugWarn, "GOP version: no GraphicsConfig\n"));
    return;
  }
  if (LegacyVideoPathsAllowed()) {
    return;
  }
  GOP_VERSION_PROTOCOL* Gop;
  Status = LocateProtocolInterface(&kGopVersionProtocolGuid, reinterpret_cast<VOID**>(&Gop));
  if (EFI_ERROR(Status) || Gop == nullptr) {
    DEBUG((kDebugInfo, "no GopVersionProtocol: %r\n", Status));
    return;
  }
  CHAR16* Version = nullptr;
  Status = Gop->GetVersionString(Gop, kGopVersionLanguage, &Version);
  if (EFI_ERROR(Status) || Version == nullptr) {
    DEBUG((kDebugWarn, "GetVersionString failed: %r\n", Status));
    return;
  }
  UINT8* Field = const_cast<GRAPHICS_CONFIG*>(Graphics)->GopVersion;
  if (CopyVersionString(Field, reinterpret_cast<const UINT8*>(Version)) == kGopVersionUnits - 1) {
    DEBUG((kDebugWarn, "GOP version string cut to %d code units\n",
           static_cast<INT32>(kGopVersionUnits - 1)));
  }
}

EFI_STATUS FindIgdOptionRom(OptionRomImage* Rom) {
  OptionRomImage Found = {nullptr, 0};
  VisitPciIoDevices(IsIgdVideoRom, &Found);
  if (Found.Base == nullptr) {
    return EFI_UNSUPPORTED;
  }
  *Rom = Found;
  return EFI_SUCCESS;
}

EFI_STATUS LoadVbt(VOID) {
  EFI_STATUS Status;
  LocateGraphicsConfig(&Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  IGD_OPREGION* OpRegion = gGraphics.IgdOpRegionProtocol.OpRegion;
  if (OpRegion == nullptr) {
    DEBUG((kDebugError, "VBT: no IgdOpRegion: %r\n", EFI_NOT_READY));
    return EFI_NOT_READY;
  }
  OptionRomImage Candidate = {nullptr, 0};
  BOOLEAN HaveCandidate = FALSE;
  if (LegacyVideoPathsAllowed()) {
    Candidate = LegacyVideoRom();
    HaveCandidate = TRUE;
    if (!IgdRomValid(Candidate)) {
      FindIgdOptionRom(&Candidate);
    }
  }
  if (!HaveCandidate || !IgdRomValid(Candidate)) {
    Status = LoadVbtFromMemory(OpRegion);
    if (Status != EFI_NOT_FOUND) {
      return Status;
    }
  }
  if (!HaveCandidate) {
    // A board may have no VBT at all (no legacy video ROM, none in the policy).
    DEBUG((kDebugInfo, "no VBT found: %r\n", EFI_UNSUPPORTED));
    return EFI_UNSUPPORTED;
  }
  return LoadVbtFromRom(OpRegion, Candidate);
}
