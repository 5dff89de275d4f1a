#include "driver/sequencing/entry_point.h"

#include "driver/acpi/ssdt.h"
#include "driver/address_translation/address_translation_protocol.h"
#include "driver/core/driver_state.h"
#include "driver/core/library_init.h"
#include "driver/core/policy.h"
#include "driver/core/processor.h"
#include "driver/core/sa_nvs_area.h"
#include "driver/core/sg_root_port.h"
#include "driver/graphics/igd_opregion.h"
#include "driver/legacy_region/legacy_region.h"
#include "driver/platform/debug_log.h"
#include "driver/platform/hw_access.h"
#include "driver/platform/sa_regs.h"
#include "driver/platform/uefi_globals.h"
#include "driver/sequencing/end_of_dxe.h"
#include "driver/sequencing/pci_enum_complete.h"
#include "driver/sequencing/ready_to_boot.h"

namespace {

VOID KeepProcessorSignature(VOID) {
  UINT32 Eax = 0;
  AsmCpuid(1, &Eax, nullptr, nullptr, nullptr);
  gSaCore.ProcessorSignature = Eax;
  gSaCore.CpuFamilyModel = Eax & kCpuFamilyModelMask;
}

VOID LocateSaPolicy(VOID) {
  EFI_STATUS Status = LocateProtocolInterface(&kSaPolicyProtocolGuid, &gSaCore.SaPolicy);
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugWarn, "no SaPolicy, policy fields stay 0: %r\n", Status));
  }
}

VOID InstallSaNvsAreaProtocol(EFI_HANDLE ImageHandle) {
  // Consumers dereference Area at once: without an area there is nothing to publish.
  if (gSaCore.SaNvsAreaProtocol.Area == nullptr) {
    return;
  }
  EFI_HANDLE Handle = ImageHandle;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &kSaNvsAreaProtocolGuid,
                                                             &gSaCore.SaNvsAreaProtocol, nullptr);
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugError, "SaNvsArea protocol not installed: %r\n", Status));
  }
}

VOID KeepInterruptRemapSupport(VOID) {
  gSaCore.InterruptRemapSupport = 0;
  gSaCore.SaDataHob = FindSaDataHob();
  if (gSaCore.SaDataHob != nullptr) {
    gSaCore.InterruptRemapSupport = gSaCore.SaDataHob[kSaDataHobInterruptRemapSupport];
  }
}

VOID FillRemapFieldsThroughProtocol(VOID) {
  SA_NVS_AREA_PROTOCOL* Protocol;
  EFI_STATUS Status =
      LocateProtocolInterface(&kSaNvsAreaProtocolGuid, reinterpret_cast<VOID**>(&Protocol));
  if (Status == EFI_SUCCESS && Protocol != nullptr) {
    FillSaNvsRemapFields(Protocol->Area);
  } else {
    DEBUG((kDebugWarn, "no SaNvsArea protocol, remap fields not set: %r\n", Status));
  }
}

// A step's failure changes nothing in the start-up sequence; it is logged with its status. A
// missing input (EFI_NOT_FOUND: no protocol, volume or file) is a warning, anything else an error.
VOID LogStepStatus(const CHAR8* Step, EFI_STATUS Status) {
  if (EFI_ERROR(Status)) {
    DEBUG((Status == EFI_NOT_FOUND ? kDebugWarn : kDebugError, "%a failed: %r\n", Step, Status));
  }
}

// The End-of-DXE callbacks run once, when the platform signals the End-of-DXE event group.
VOID RegisterEndOfDxeCallback(EFI_EVENT_NOTIFY Callback) {
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Callback, nullptr,
                                         &kEfiEndOfDxeEventGroupGuid, &Event);
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugError, "End-of-DXE callback not registered: %r\n", Status));
  }
}

}  // namespace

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
    LogStepStatus("LoadSaSsdt", LoadSaSsdt());
  }
  if (IsPegProcessor(gSaCore.CpuFamilyModel) &&
      PciRead16(kSaBus, kPegDevice, 0, kPciDeviceId) != kPciVendorIdAbsent) {
    LogStepStatus("LoadPegSsdt", LoadPegSsdt(&kPegSsdtFileGuid));
  }

  // The SG root port needs the SA data HOB, looked up afresh from the HOB list in the
  // configuration table.
  gSaCore.SaDataHob = FindSaDataHobIn(FindConfigurationTable(&kEfiHobListGuid));
  if (gSaCore.SaDataHob == nullptr) {
    return EFI_SUCCESS;
  }
  SelectSgRootPort();
  RegisterEndOfDxeCallback(SgEndOfDxe);
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE* SystemTable) {
  PlatformLibraryInit(ImageHandle, SystemTable);  // logs what it cannot start
  LogStepStatus("InstallLegacyRegion", InstallLegacyRegion(ImageHandle));
  gSaCore.SaDataHob = FindSaDataHob();
  if (gSaCore.SaDataHob == nullptr) {
    DEBUG((kDebugWarn, "no SaDataHob, its steps do nothing\n"));
  }
  SaDxeInit(ImageHandle);  // logs each failure inside; always EFI_SUCCESS
  // Logs its own failures, step by step.
  ArmPciEnumCompleteCallback();
  // The lock must be in place, and recorded, before the platform closes the boot script.
  RegisterEndOfDxeCallback(RegisterLockEndOfDxe);
  ArmReadyToBootLockCheck();
  LogStepStatus("InstallAddressTranslationProtocol", InstallAddressTranslationProtocol());
  return EFI_SUCCESS;
}
