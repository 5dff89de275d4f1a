// Real-firmware test of SaDxe.efi, run as the boot application of a QEMU machine with OVMF.
//
// It reads SaDxe.efi from its own boot volume, publishes the platform inputs the driver consumes
// (an SaPolicy configuration-block table, a firmware volume holding the SSDT file and the DMAR
// template, a HOB list with an SaDataHob), loads and starts the driver from the buffer, and then
// checks through the firmware's own services what the driver did: its protocols, the SaNvsArea,
// the installed ACPI tables, the boot-script records it made and the buffers it obtained and
// released. End of DXE, which the firmware signalled before this application ran, is signalled
// again after the driver has started, so that the driver's End-of-DXE callbacks run too. One line
// per check goes to the console, then a closing "N passed, N failed" line, and the machine shuts
// down. With the file "no-inputs" on the boot volume nothing is published, and the driver meets the
// bare firmware; with the file "dispatched" the firmware has started the driver itself.
//
// The hardware is QEMU's, not the System Agent's: nothing answers at the driver's configuration
// window (reads there return 0), so the checks look only at what the driver must produce on any
// machine, or compare against what the test reads from the same hardware.
#include "driver/platform/protocols/legacy_region2.h"
#include "tests/integration/efi/probe.h"

// The graphics checks need the driver's graphics sources (set by the build).
#ifndef SADXE_QEMU_EXPECT_GRAPHICS
#define SADXE_QEMU_EXPECT_GRAPHICS 1
#endif

namespace probe {

namespace {

// What the probe published before the driver started.
struct Inputs {
  bool Bare = false;        // nothing at all
  bool WithInputs = false;  // SaPolicy and the SaDataHob
  bool VolumePublished = false;
  const VOID* OriginalHobList = nullptr;
};

void EFIAPI IgnoreEvent(EFI_EVENT, VOID*) {}

void CheckNothingBeforeDriver() {
  EFI_STATUS Status;
  bool AbsentBefore = Locate(kSaNvsAreaProtocolGuid, &Status) == nullptr &&
                      Locate(kEfiLegacyRegion2ProtocolGuid, &Status) == nullptr &&
                      Locate(kAddressTranslationProtocolGuid, &Status) == nullptr;
  Check("no System-Agent protocol exists before the driver starts", AbsentBefore);
}

// Platform inputs, unless the boot volume holds the file "no-inputs": then the driver meets
// the bare firmware, with no SaPolicy, no SaDataHob and no SSDT file.
Inputs PublishInputs() {
  Inputs Result;
  FileData Marker;
  Result.Bare = !EFI_ERROR(ReadBootFile("no-inputs", &Marker));
  if (Result.Bare) {
    Print("sadxe-qemu: no platform inputs published\n");
    return Result;
  }
  EFI_STATUS Status = PublishSaPolicy();
  Check("SaPolicy published", !EFI_ERROR(Status), StatusDetail("install", Status));
  Result.WithInputs = !EFI_ERROR(Status);
  Status = PublishHobList(&Result.OriginalHobList);
  Check("HOB list with SaDataHob published", !EFI_ERROR(Status), StatusDetail("install", Status));
  Result.WithInputs = Result.WithInputs && !EFI_ERROR(Status);
  Status = PublishFirmwareVolume();
  Check("firmware volume with the SSDT and DMAR template files published", !EFI_ERROR(Status),
        StatusDetail("install", Status));
  Result.VolumePublished = !EFI_ERROR(Status);
  return Result;
}

// The driver's loaded image, checked for its memory types; null when the firmware has none.
const EFI_LOADED_IMAGE_PROTOCOL* CheckDriverImage(EFI_HANDLE DriverHandle) {
  VOID* Interface = nullptr;
  EFI_STATUS Status = sBS->HandleProtocol(DriverHandle, &kEfiLoadedImageProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  const auto* Loaded = static_cast<const EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
  Line Detail;
  Detail.Add("code type ").Dec(Loaded->ImageCodeType).Add(", data type ");
  Detail.Dec(Loaded->ImageDataType).Add(", base ").Hex(reinterpret_cast<UINTN>(Loaded->ImageBase));
  Check(
      "the firmware loads SaDxe.efi as a boot-service driver",
      Loaded->ImageCodeType == EfiBootServicesCode && Loaded->ImageDataType == EfiBootServicesData,
      Detail);
  return Loaded;
}

// The firmware signalled End of DXE before this application ran. Signalling the group again
// runs the driver's End-of-DXE callbacks, as a boot that starts the driver earlier would.
void SignalEndOfDxeAgain() {
  EFI_EVENT EndOfDxe = nullptr;
  EFI_STATUS Status = sBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreEvent, nullptr,
                                         &kEfiEndOfDxeEventGroupGuid, &EndOfDxe);
  if (!EFI_ERROR(Status)) {
    Print("sadxe-qemu: signalling End of DXE\n");
    Status = sBS->SignalEvent(EndOfDxe);
    sBS->CloseEvent(EndOfDxe);
  }
  Check("End of DXE signalled again for the driver's callbacks", !EFI_ERROR(Status),
        StatusDetail("SignalEvent", Status));
}

// Starts the loaded driver with the boot script recorded and its buffers tracked, and signals
// End of DXE again; whether the boot script was recorded.
bool StartDriver(EFI_HANDLE DriverHandle, const EFI_LOADED_IMAGE_PROTOCOL* DriverImage) {
  bool Interposed = InterposeBootScript();
  if (DriverImage != nullptr) {
    StartTrackingPools(DriverImage);
  }
  Print("sadxe-qemu: starting the driver\n");
  EFI_STATUS Status = sBS->StartImage(DriverHandle, nullptr, nullptr);
  Check("the driver's entry point returns EFI_SUCCESS", Status == EFI_SUCCESS,
        StatusDetail("StartImage", Status));
  SignalEndOfDxeAgain();
  StopTrackingPools();
  RestoreBootScript();
  return Interposed;
}

void CheckDriverResults(EFI_HANDLE DriverHandle, const Inputs& In, bool Interposed) {
  CheckBootScript(Interposed);
  CheckBuffersReleased();
  CheckLegacyRegion();
  CheckSaNvsArea(DriverHandle, In.WithInputs, In.Bare);
#if SADXE_QEMU_EXPECT_GRAPHICS
  CheckIgdOpRegion(In.WithInputs, In.Bare);
  CheckDiscreteOpRegion();
#else
  Skip("IgdOpRegionProtocol", "the driver has no graphics sources yet");
#endif
  CheckAddressTranslation();
  CheckSaSsdt(In.VolumePublished, In.Bare);
  CheckDmar(In.VolumePublished, In.Bare);
}

// The driver loaded and started by the probe itself, on the inputs it published.
void RunLoaded(EFI_HANDLE ImageHandle, bool VolumeOpen) {
  CheckNothingBeforeDriver();
  FileData Driver;
  EFI_STATUS Status = VolumeOpen ? ReadBootFile("SaDxe.efi", &Driver) : EFI_NOT_FOUND;
  Line ReadDetail = StatusDetail("read", Status);
  ReadDetail.Add(", ").Dec(Driver.Size).Add(" bytes");
  Check("SaDxe.efi read from the boot volume", !EFI_ERROR(Status) && Driver.Size > 0, ReadDetail);
  if (EFI_ERROR(Status)) {
    return;
  }
  Inputs In = PublishInputs();
  EFI_HANDLE DriverHandle = nullptr;
  Status = sBS->LoadImage(FALSE, ImageHandle, nullptr, Driver.Data, Driver.Size, &DriverHandle);
  Check("LoadImage accepts SaDxe.efi", !EFI_ERROR(Status), StatusDetail("LoadImage", Status));
  if (EFI_ERROR(Status)) {
    return;
  }
  bool Interposed = StartDriver(DriverHandle, CheckDriverImage(DriverHandle));
  if (In.OriginalHobList != nullptr) {
    sBS->InstallConfigurationTable(&layout::kHobListGuid, const_cast<VOID*>(In.OriginalHobList));
  }
  CheckDriverResults(DriverHandle, In, Interposed);
}

void Run(EFI_HANDLE ImageHandle) {
  Print("sadxe-qemu: real-firmware test of SaDxe.efi\n");
  bool VolumeOpen = OpenBootVolume(ImageHandle);
  // The boot volume holds the file "dispatched" when the firmware image ships the driver.
  FileData Dispatched;
  if (VolumeOpen && !EFI_ERROR(ReadBootFile("dispatched", &Dispatched))) {
    RunDispatched();
    return;
  }
  RunLoaded(ImageHandle, VolumeOpen);
}

}  // namespace

}  // namespace probe

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  probe::sST = SystemTable;
  probe::sBS = SystemTable->BootServices;
  // No watchdog reset in the middle of a slow emulated run.
  probe::sBS->SetWatchdogTimer(0, 0, 0, nullptr);
  probe::Run(ImageHandle);
  probe::PrintSummary();
  probe::BootLinuxIfPresent(ImageHandle);
  auto* Runtime = static_cast<EFI_RUNTIME_SERVICES*>(SystemTable->RuntimeServices);
  Runtime->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
