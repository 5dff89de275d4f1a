#include "driver/graphics/switchable_graphics.h"

#include "driver/core/driver_state.h"
#include "driver/core/library_init.h"
#include "driver/core/policy.h"
#include "driver/core/sa_nvs_area.h"
#include "driver/core/sg_root_port.h"
#include "driver/graphics/graphics_ids.h"
#include "driver/graphics/igd_opregion.h"
#include "driver/graphics/pci_io_devices.h"
#include "driver/platform/base_lib.h"
#include "driver/platform/debug_log.h"
#include "driver/platform/pci_capability.h"
#include "driver/platform/pci_config.h"
#include "driver/platform/pci_regs.h"
#include "driver/platform/uefi_globals.h"

namespace {

constexpr UINTN kSgPortCount = 3;
// SgPortInfo record fields past the 13 bytes that the area holds as one SA_NVS_SG_PORT.
constexpr UINTN kSgPortInfoDword0D = 0x0D;
constexpr UINTN kSgPortInfoByte11 = 0x11;
// PEG root ports 0/1/0..2 and the endpoint records that belong to each.
constexpr UINT32 kPegRootPortDeviceNumber = 1;

const UINT8* SgPortInfo(const UINT8* Hob, UINTN Record) {
  return Hob + kSaDataHobSgPortInfo + Record * kSaDataHobSgPortInfoSize;
}

BOOLEAN SgPortEnabled(const UINT8* Hob, UINTN Record) {
  return SgPortInfo(Hob, Record)[0] != 0;
}

// The record's fields after Enable.
VOID CopySgPortRecord(SA_NVS_AREA* Area, const UINT8* Hob, UINTN Record) {
  const UINT8* Info = SgPortInfo(Hob, Record);
  CopyMem(reinterpret_cast<UINT8*>(&Area->SgPort[Record]) + 1, Info + 1,
          sizeof(SA_NVS_SG_PORT) - 1);
  Area->SgPortDD[Record] = Read32At(Info, kSgPortInfoDword0D);
  Area->SgPortBH[Record] = Info[kSgPortInfoByte11];
}

// The root port each record describes: record 0 the SG root port, records 1 and 2 the PEG root
// ports 0/1/1 and 0/1/2. FALSE when record 0 has no SG root port.
BOOLEAN SgPortLocation(UINTN Record, UINT32* Device, UINT32* Function) {
  if (Record == 0) {
    if (!SgRootPortPresent()) {
      return FALSE;
    }
    *Device = GetSgRootPortState()->SgRootPortDevice;
    *Function = GetSgRootPortState()->SgRootPortFunction;
    return TRUE;
  }
  *Device = kPegRootPortDeviceNumber;
  *Function = static_cast<UINT32>(Record);
  return TRUE;
}

UINT32 SgMode(const UINT8* Hob) {
  return Read32At(Hob, kSaDataHobSgMode);
}

// ---- The video ROM run ----

struct PegVideoRomSearch {
  UINT16 EndpointVendorId;
  OptionRomImage Rom;
};

BOOLEAN IsPegVideoRom(EFI_PCI_IO_PROTOCOL* PciIo, VOID* Context) {
  auto* Search = static_cast<PegVideoRomSearch*>(Context);
  OptionRomImage Rom = PciIoRom(PciIo);
  const UINT8* PciData = RomPciData(Rom);
  if (PciData == nullptr || Read16At(PciData, kPciDataVendorIdOffset) != Search->EndpointVendorId ||
      PciData[kPciDataBaseClassOffset] != kPciClassDisplay) {
    return FALSE;
  }
  Search->Rom = Rom;
  return TRUE;
}

// Turns memory and I/O decode and bus mastering on or off.
VOID SetDecodeAndMaster(UINT32 Bus, UINT32 Device, UINT32 Function, BOOLEAN On) {
  UINT16 Command = PciRead16(Bus, Device, Function, kPciCommand);
  Command = static_cast<UINT16>(On ? Command | kPciCommandDecodeAndMaster
                                   : Command & ~kPciCommandDecodeAndMaster);
  PciWrite16(Bus, Device, Function, kPciCommand, Command);
}

// Copies the image into 64 KB below 640 KB and enters it through the legacy BIOS, with the
// device's bus number in AH as video ROMs expect.
VOID CallVideoRom(OptionRomImage Rom, UINTN Length, UINT32 RootDevice, UINT32 RootFunction) {
  EFI_PHYSICAL_ADDRESS Address = kPegVideoRomMaxAddress;
  EFI_STATUS Status =
      gBS->AllocatePages(AllocateMaxAddress, EfiBootServicesCode, kPegVideoRomPages, &Address);
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugError, "no low memory for the PEG video ROM: %r\n", Status));
    return;
  }
  UINT8* Buffer = reinterpret_cast<UINT8*>(static_cast<UINTN>(Address));
  if (Length > kPegVideoRomBufferSize || Length > Rom.Size) {
    DEBUG((kDebugError, "PEG video ROM of 0x%lx bytes (ROM 0x%lx) not run: %r\n",
           static_cast<UINT64>(Length), static_cast<UINT64>(Rom.Size), EFI_BAD_BUFFER_SIZE));
    gBS->FreePages(Address, kPegVideoRomPages);
    return;
  }
  ZeroMem(Buffer, kPegVideoRomBufferSize);
  CopyMem(Buffer, Rom.Base, Length);
  EFI_LEGACY_BIOS_PROTOCOL* LegacyBios;
  Status =
      LocateProtocolInterface(&kEfiLegacyBiosProtocolGuid, reinterpret_cast<VOID**>(&LegacyBios));
  if (!EFI_ERROR(Status) && LegacyBios != nullptr) {
    EFI_IA32_REGISTER_SET Registers;
    ZeroMem(&Registers, sizeof(Registers));
    Registers.H.AH = PciRead8(0, RootDevice, RootFunction, kPciBridgeSecondaryBus);
    LegacyBios->FarCall86(LegacyBios, static_cast<UINT16>(Address >> kRealModeSegmentShift),
                          Read16At(Buffer, kOptionRomEntryOffset), &Registers, nullptr, 0);
    ZeroMem(Buffer, kPegVideoRomBufferSize);
  } else {
    DEBUG((kDebugWarn, "no legacy BIOS to run the PEG video ROM: %r\n", Status));
  }
  gBS->FreePages(Address, kPegVideoRomPages);
}

}  // namespace

EFI_STATUS UpdatePegEndpointNvs(UINT32 Device, UINT32 Function) {
  EFI_STATUS Status;
  SA_NVS_AREA* Area = LocateSaNvsArea(&Status);
  if (Area == nullptr) {
    return Status;
  }
  if (PciRead16(0, Device, Function, kPciVendorId) == kPciVendorIdAbsent) {
    DEBUG((kDebugInfo, "root port 0/%d/%d absent: %r\n", static_cast<INT32>(Device),
           static_cast<INT32>(Function), EFI_UNSUPPORTED));
    return EFI_UNSUPPORTED;
  }
  UINT8 Bus = PciRead8(0, Device, Function, kPciBridgeSecondaryBus);
  UINT8 Capability = FindPciCapability(Bus, 0, 0, kPciCapabilityIdPciExpress);
  if (Device != kPegRootPortDeviceNumber || Function >= kSgPortCount) {
    return EFI_SUCCESS;
  }
  Area->PegSecondaryBus[Function] = Bus;
  switch (Function) {
    case 0:
      Area->Peg0EndpointCapOffset = Capability;
      break;
    case 1:
      Area->Peg1EndpointCapOffset = Capability;
      break;
    default:
      Area->Peg2EndpointCapOffset = Capability;
      break;
  }
  return EFI_SUCCESS;
}

VOID UpdateSgNvs(VOID) {
  EFI_STATUS Status;
  SA_NVS_AREA* Area = LocateSaNvsArea(&Status);
  if (Area == nullptr) {
    DEBUG((kDebugError, "SG: no SaNvsArea: %r\n", Status));
    return;
  }
  const UINT8* Hob = gSaCore.SaDataHob;
  if (Hob == nullptr) {
    return;
  }
  Area->SgMode |= static_cast<UINT8>(SgMode(Hob));
  for (UINTN Record = 0; Record < kSgPortCount; ++Record) {
    Area->SgPort[Record].Enable = SgPortInfo(Hob, Record)[0];
  }
  Area->SgGpioSupport = Read16At(Hob, kSaDataHobSgGpioSupport);
  Area->SgSubsystemId = Read16At(Hob, kSaDataHobSgSubsystemId);
  Area->SgRootPortNumber = Hob[kSaDataHobSgRootPortNumber];
  if (SgRootPortPresent()) {
    Area->SgRootPortConfigAddress = static_cast<UINT32>(PciConfigAddress(
        0, GetSgRootPortState()->SgRootPortDevice, GetSgRootPortState()->SgRootPortFunction, 0));
  } else {
    DEBUG((kDebugWarn, "SG: no SG root port; its address stays 0\n"));
  }
  for (UINTN Record = 0; Record < kSgPortCount; ++Record) {
    if (!SgPortEnabled(Hob, Record)) {
      continue;
    }
    CopySgPortRecord(Area, Hob, Record);
    UINT32 Device, Function;
    if (SgPortLocation(Record, &Device, &Function)) {
      UpdatePegEndpointNvs(Device, Function);
    }
  }
}

EFI_STATUS RunPegVideoRom(VOID) {
  const SWITCHABLE_GRAPHICS_CONFIG* Sg =
      FindSwitchableGraphicsConfig(sizeof(SWITCHABLE_GRAPHICS_CONFIG));
  if (Sg == nullptr) {
    DEBUG((kDebugError, "no SwitchableGraphicsConfig; PEG video ROM not run: %r\n", EFI_NOT_FOUND));
    return EFI_NOT_FOUND;
  }
  if (!SgRootPortPresent()) {
    DEBUG((kDebugWarn, "no SG root port; PEG video ROM not run: %r\n", EFI_UNSUPPORTED));
    return EFI_UNSUPPORTED;
  }
  UINT32 RootDevice = GetSgRootPortState()->SgRootPortDevice;
  UINT32 RootFunction = GetSgRootPortState()->SgRootPortFunction;
  UINT8 Bus = PciRead8(0, RootDevice, RootFunction, kPciBridgeSecondaryBus);
  if (Bus == kPciBusNumberInvalid) {
    DEBUG((kDebugWarn, "no bus below the SG root port; PEG video ROM not run: %r\n",
           EFI_UNSUPPORTED));
    return EFI_UNSUPPORTED;
  }
  UINT8 Flags = Sg->VbiosFlags;
  if ((Flags & kSgVbiosSearch) == 0) {
    return EFI_SUCCESS;
  }
  PegVideoRomSearch Search = {PciRead16(Bus, 0, 0, kPciVendorId), {nullptr, 0}};
  EFI_STATUS Status = VisitPciIoDevices(IsPegVideoRom, &Search);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Search.Rom.Base == nullptr) {
    return EFI_SUCCESS;
  }
  UINTN Length = RomImageLength(Search.Rom);
  if ((Flags & kSgVbiosExecute) == 0) {
    return EFI_SUCCESS;
  }
  SetDecodeAndMaster(0, RootDevice, RootFunction, TRUE);
  SetDecodeAndMaster(Bus, 0, 0, TRUE);
  CallVideoRom(Search.Rom, Length, RootDevice, RootFunction);
  SetDecodeAndMaster(Bus, 0, 0, FALSE);
  SetDecodeAndMaster(0, RootDevice, RootFunction, FALSE);
  return EFI_SUCCESS;
}

BOOLEAN SgVideoRomModeSelected(VOID) {
  const UINT8* Hob = gSaCore.SaDataHob;
  return Hob != nullptr && SgMode(Hob) == kSgModeDgpuWithVideoRom && SgPortEnabled(Hob, 0);
}
