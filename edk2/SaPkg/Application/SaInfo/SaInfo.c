/** @file
  SaInfo's entry point: locates the three protocols sa-dxe installs and prints what they give.
**/

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "SaInfo.h"

EFI_STATUS
EFIAPI
SaInfoMain(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE* SystemTable) {
  EFI_STATUS Status;
  SA_NVS_AREA_PROTOCOL* Nvs;
  IGD_OPREGION_PROTOCOL* OpRegion;
  ADDRESS_TRANSLATION_PROTOCOL* Translation;
  CONST SA_NVS_AREA* Area;

  Area = NULL;
  Status = gBS->LocateProtocol(&gSaNvsAreaProtocolGuid, NULL, (VOID**)&Nvs);
  Print(L"SAINFO protocol SaNvsArea %r\n", Status);
  if (!EFI_ERROR(Status) && (Nvs->Area != NULL)) {
    Area = Nvs->Area;
    PrintSaNvsArea(Area);
  }

  // Installed only with the integrated graphics device enabled.
  Status = gBS->LocateProtocol(&gIgdOpRegionProtocolGuid, NULL, (VOID**)&OpRegion);
  Print(L"SAINFO protocol IgdOpRegion %r\n", Status);
  if (!EFI_ERROR(Status) && (OpRegion->OpRegion != NULL)) {
    PrintIgdOpRegion(OpRegion->OpRegion, Area);
  }

  Status = gBS->LocateProtocol(&gAddressTranslationProtocolGuid, NULL, (VOID**)&Translation);
  Print(L"SAINFO protocol AddressTranslation %r\n", Status);
  if (!EFI_ERROR(Status)) {
    PrintTranslations(Translation);
  }

  // The closing line tells a reader that nothing was cut off; then the run ends by itself.
  Print(L"SAINFO done\n");
  gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, NULL);
  return EFI_SUCCESS;
}
