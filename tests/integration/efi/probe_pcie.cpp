// The PCI Express power-management policy as the SaNvsArea carries it: LtrEnable and ObffEnable
// of each PEG root port from the published PcieConfig.
#include "tests/integration/efi/probe.h"

namespace probe {

void CheckPcieNvsFields(const UINT8* Area) {
  bool PcieOk = true;
  for (UINTN I = 0; I < kPegRootPorts; ++I) {
    UINTN Record = Nvs::kPegPowerMgmt + Nvs::kPegPowerMgmtSize * I;
    PcieOk = PcieOk && Byte(Area, Record + Nvs::kLtrEnable) == kLtrEnable[I] &&
             Byte(Area, Record + Nvs::kObffEnable) == kObffEnable[I];
  }
  Check("SaNvsArea carries LtrEnable and ObffEnable of the published PcieConfig", PcieOk);
}

}  // namespace probe
