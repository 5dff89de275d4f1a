/*
 * Runs the driver's start-up in a fixed order. The module entry sets up the platform library
 * first, because the later steps reach firmware through its globals, and then runs SaDxeInit, arms
 * the PCI enumeration callback and installs the address-translation protocol. SaDxeInit gathers
 * its inputs in gSaCore, creates, publishes and fills the NVS area, and registers the End-of-DXE
 * callbacks. The module returns success whatever its steps report.
 */
#include "driver/core/entry_point.h"

#include "driver/acpi/ssdt.h"
#include "driver/address_translation/address_translation_protocol.h"
#include "driver/core/driver_state.h"
#include "driver/core/library_init.h"
#include "driver/core/pci_enum_complete.h"
#include "driver/core/policy.h"
#include "driver/core/processor.h"
#include "driver/core/sa_nvs_area.h"
#include "driver/core/sg_root_port.h"
#include "driver/graphics/graphics_end_of_dxe.h"
#include "driver/graphics/igd_opregion.h"
#include "driver/graphics/sg_end_of_dxe.h"
#include "driver/legacy_region/legacy_region.h"
#include "driver/platform/debug_log.h"
#include "driver/platform/hw_access.h"
#include "driver/platform/pci_config.h"
#include "driver/platform/uefi_globals.h"

// Executes CPUID on every call, so the result does not depend on gSaCore being filled.
UINT32 GetCpuFamilyModel(VOID) {
  UINT32 Eax = 0;
  AsmCpuid(1, &Eax, nullptr, nullptr, nullptr);
  return Eax & kCpuFamilyModelMask;
}

namespace {

VOID KeepProcessorSignature(VOID) {
  UINT32 Eax = 0;
  AsmCpuid(1, &Eax, nullptr, nullptr, nullptr);
  // An EAX of 0x000C05A2 is kept here with its stepping 2, while the masked copy becomes
  // 0x000C05A0, the form IsPegProcessor compares.
  gSaCore.ProcessorSignature = Eax;
  gSaCore.CpuFamilyModel = Eax & kCpuFamilyModelMask;
}

VOID LocateSaPolicy(VOID) {
  gSaCore.SaPolicy = nullptr;
  gBS->LocateProtocol(&kSaPolicyProtocolGuid, nullptr, &gSaCore.SaPolicy);
}

VOID InstallSaNvsAreaProtocol(EFI_HANDLE ImageHandle) {
  // Consumers dereference Area at once: without an area there is nothing to publish.
  if (gSaCore.SaNvsAreaProtocol.Area == nullptr) {
    return;
  }
  EFI_HANDLE Handle = ImageHandle;
  // The interface is the structure inside gSaCore itself, so consumers see the fields that later
  // steps write into the area.
  gBS->InstallMultipleProtocolInterfaces(&Handle, &kSaNvsAreaProtocolGuid,
                                         &gSaCore.SaNvsAreaProtocol, nullptr);
}

VOID KeepInterruptRemapSupport(VOID) {
  gSaCore.InterruptRemapSupport = 0;
  gSaCore.SaDataHob = FindSaDataHob();
  if (gSaCore.SaDataHob != nullptr) {
    gSaCore.InterruptRemapSupport = gSaCore.SaDataHob[kSaDataHobInterruptRemapSupport];
  }
}

VOID FillRemapFieldsThroughProtocol(VOID) {
  SA_NVS_AREA_PROTOCOL* Protocol = nullptr;
  if (gBS->LocateProtocol(&kSaNvsAreaProtocolGuid, nullptr, reinterpret_cast<VOID**>(&Protocol)) ==
          EFI_SUCCESS &&
      Protocol != nullptr) {
    FillSaNvsRemapFields(Protocol->Area);
  }
}

// Both graphics callbacks run once, when the platform signals the End-of-DXE event group.
VOID RegisterEndOfDxeCallback(EFI_EVENT_NOTIFY Callback) {
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Callback, nullptr,
                                         &kEfiEndOfDxeEventGroupGuid, &Event);
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugError, "SaDxe: End-of-DXE callback not registered: %r\n", Status));
  }
}

}  // namespace

// CreateSaNvsArea copies the signature kept by the first step, and FillSaNvsArea needs both the
// policy and the area, so these calls must stay in this order.
EFI_STATUS SaDxeInit(EFI_HANDLE ImageHandle) {
  KeepProcessorSignature();
  LocateSaPolicy();
  CreateSaNvsArea();
  InstallSaNvsAreaProtocol(ImageHandle);
  FillSaNvsArea();
  KeepInterruptRemapSupport();
  FillRemapFieldsThroughProtocol();
  IgdOpRegionInit();
  RegisterEndOfDxeCallback(GraphicsEndOfDxe);
  // The SSDT's "SANV" region must point at the area; without one there is nothing to point at.
  if (gSaCore.SaNvsAreaProtocol.Area != nullptr) {
    LoadSaSsdt();
  }
  // PciRead16 is reached only on a listed processor. An absent function returns all ones for its
  // ID registers, and then no table is loaded.
  if (IsPegProcessor(gSaCore.CpuFamilyModel) &&
      PciRead16(0, 1, 0, kPciDeviceIdOffset) != kPciVendorIdAbsent) {
    LoadPegSsdt(&kPegSsdtFileGuid);
  }

  // The SG root port and its End-of-DXE work need the SA data HOB, looked up afresh from the
  // HOB list in the configuration table.
  gSaCore.SaDataHob = FindSaDataHobIn(FindConfigurationTable(&kEfiHobListGuid));
  if (gSaCore.SaDataHob == nullptr) {
    return EFI_SUCCESS;
  }
  GetSgRootPort();
  RegisterEndOfDxeCallback(SgEndOfDxe);
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE* SystemTable) {
  PlatformLibraryInit(ImageHandle, SystemTable);
  InstallLegacyRegion(ImageHandle);
  // CreateSaNvsArea and FillSaNvsArea read this pointer before KeepInterruptRemapSupport looks the
  // HOB up again, so it must be set ahead of SaDxeInit.
  gSaCore.SaDataHob = FindSaDataHob();
  SaDxeInit(ImageHandle);
  // Arming signals the callback at once, and the callback reads gSaCore.SaDataHob, so SaDxeInit
  // has to be finished by now.
  ArmPciEnumCompleteCallback();
  InstallAddressTranslationProtocol();
  return EFI_SUCCESS;
}
