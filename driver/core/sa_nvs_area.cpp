#include "driver/core/sa_nvs_area.h"

#include "driver/core/acpi_nvs_memory.h"
#include "driver/core/driver_state.h"
#include "driver/core/mch_bar.h"
#include "driver/core/policy.h"
#include "driver/platform/base_lib.h"
#include "driver/platform/chipset_regs.h"
#include "driver/platform/debug_log.h"
#include "driver/platform/hw_access.h"
#include "driver/platform/sa_regs.h"
#include "driver/platform/uefi_globals.h"

namespace {

VOID FillFromSaDataHob(SA_NVS_AREA* Area, const UINT8* Hob) {
  for (UINTN Port = 0; Port < 3; ++Port) {
    Area->PegAcpiFlags[Port] = Hob[kSaDataHobPegAcpiFlags + Port];
  }
}

VOID FillFromPcieConfig(SA_NVS_AREA* Area, const PCIE_CONFIG* PcieConfig) {
  for (UINTN Port = 0; Port < kPcieConfigRootPorts; ++Port) {
    Area->PegPowerMgmt[Port].LtrEnable = PcieConfig->PegPowerMgmt[Port].LtrEnable;
    Area->PegPowerMgmt[Port].ObffEnable = PcieConfig->PegPowerMgmt[Port].ObffEnable;
  }
}

}  // namespace

SA_NVS_AREA* CreateSaNvsArea(VOID) {
  gSaCore.SaNvsAreaProtocol.Area = nullptr;
  EFI_STATUS Status;
  SA_NVS_AREA* Area = static_cast<SA_NVS_AREA*>(AllocateAcpiNvsBelow4Gb(kSaNvsAreaSize, &Status));
  if (Area == nullptr) {
    DEBUG((kDebugError, "SaNvsArea not allocated: %r\n", Status));
    return nullptr;
  }
  Area->PciExpressBaseAddress = static_cast<UINT32>(kPciExpressBaseAddress);
  // SaDxeInit read CPUID leaf 1 just before; the whole EAX, stepping included.
  Area->ProcessorSignature = gSaCore.ProcessorSignature;
  if (gSaCore.SaDataHob != nullptr) {
    Area->IgdAcpiFlags = gSaCore.SaDataHob[kSaDataHobIgdAcpiFlags];
  }
  gSaCore.SaNvsAreaProtocol.Area = Area;
  return Area;
}

VOID FillSaNvsArea(VOID) {
  SA_NVS_AREA* Area = gSaCore.SaNvsAreaProtocol.Area;
  if (Area == nullptr) {
    // Later steps still need the register block's base.
    gSaCore.MchBarBase = GetMchBarBase("package C-state configuration");
    return;
  }
  const PCIE_CONFIG* PcieConfig = FindPcieConfig(kPcieConfigNvsFieldsEnd);

  Area->PackageCStateLimit =
      static_cast<UINT8>(AsmReadMsr64(kMsrPkgCstConfigControl) & kPkgCStateLimitMask);
  Area->PackageCStateDemotion = 0;
  if (gSaCore.SaDataHob != nullptr) {
    FillFromSaDataHob(Area, gSaCore.SaDataHob);
  }
  if (PcieConfig != nullptr) {
    FillFromPcieConfig(Area, PcieConfig);
  }
  Area->LtrMaxSnoopLatency = kSaNvsLtrMaxLatency;
  Area->LtrMaxNoSnoopLatency = kSaNvsLtrMaxLatency;

  gSaCore.MchBarBase = GetMchBarBase("package C-state configuration");

  const GRAPHICS_CONFIG* Graphics = FindGraphicsConfig(kGraphicsConfigNvsFieldsEnd);
  if (Graphics != nullptr) {
    Area->BacklightControlMode = Graphics->BacklightControlMode;
  }
  Area->IgdEnable =
      static_cast<UINT8>((HostBridgeRead16(kHostBridgeDeviceEnable) >> kDeviceEnableIgdShift) & 1);
  Area->BrightnessPercentage = kSaNvsBrightnessPercentage;
  if (Graphics != nullptr) {
    Area->PanelType = Graphics->PanelType;
    Area->AlsEnable = Graphics->AlsEnable;
    Area->DisplayPipeCount = Graphics->DisplayPipeCount;
    Area->PanelScaling = Graphics->PanelScaling;
  }
  Area->IgdBootFlags = 0;
  // A block that does not decode has no registers to read: the field stays 0.
  if (gSaCore.MchBarBase != 0) {
    Area->PackageCStateConfig = static_cast<UINT8>(
        MmioRead8(gSaCore.MchBarBase + kMchBarPackageCStateConfig) & kPackageCStateConfigMask);
  }
  Area->IgdDisplayChange = 0;
  if (Graphics != nullptr) {
    Area->GfxPowerConservation = Graphics->PowerConservation;
  }
  Area->IgdAcpiStatus = 0;
}

VOID FillSaNvsRemapFields(SA_NVS_AREA* Area) {
  if (Area == nullptr) {
    return;
  }
  if (gSaCore.SaDataHob != nullptr) {
    Area->DmaRemapDisable = gSaCore.SaDataHob[kSaDataHobDmaRemapDisable];
  }
  // The whole 64-bit base: a block above 4 GB read at its low half only would read unclaimed
  // memory (all ones) in place of the units' registers. A unit that is not there gets 0, the
  // base the DMAR drops a unit for.
  UINT64 MchBar = GetMchBarBase("DMA-remapping unit bases in the SaNvsArea");
  Area->DmaRemapBaseAddress1 =
      static_cast<UINT32>(GetDmaRemapUnitBase(MchBar, kMchBarGfxDmaRemapBase));
  Area->DmaRemapBaseAddress2 =
      static_cast<UINT32>(GetDmaRemapUnitBase(MchBar, kMchBarDefaultDmaRemapBase));
  Area->IgdVendorId = IgdRead16(kPciVendorId);
}
