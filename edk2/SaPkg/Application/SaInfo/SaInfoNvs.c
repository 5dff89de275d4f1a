/** @file
  Prints the SaNvsArea through the package's layout, and the IgdOpRegion header.

  The fields are read through SA_NVS_AREA's members, the bytes through a byte pointer: a reader
  that compares both with the driver's own report catches a member at a wrong offset.
**/

#include <Library/BaseMemoryLib.h>
#include <Library/UefiLib.h>

#include "SaInfo.h"

// Turns two firmware structures into "SAINFO" console lines. PrintSaNvsArea sends selected members
// through the FIELD and NAMED macros to PrintField, then dumps the whole area as raw hex.
// PrintIgdOpRegion prints header values and, when given the area, checks that its stored address
// matches the OpRegion. Both only read the memory, and the caller must pass a non-NULL structure
// to print.
#define BYTES_PER_LINE 16

STATIC
VOID PrintField(IN CONST CHAR16* Name, IN UINT32 Value, IN UINTN Width) {
  // Width in bytes; the value is printed with as many hex digits as the field holds.
  switch (Width) {
    case 1:
      Print(L"SAINFO field %s 0x%02x\n", Name, Value);
      break;
    case 2:
      Print(L"SAINFO field %s 0x%04x\n", Name, Value);
      break;
    // Four-byte fields land here; Value is a UINT32, so a wider field would lose its upper bits
    // before printing.
    default:
      Print(L"SAINFO field %s 0x%08x\n", Name, Value);
      break;
  }
}

// Expands against a variable that must be called Area. FIELD(IgdVendorId) prints that name with
// sizeof 2, hence four hex digits.
#define FIELD(Name) PrintField(L## #Name, Area->Name, sizeof(Area->Name))
// Pass the member itself: arithmetic on a UINT8 promotes to int, and sizeof would then give 4
// instead of 1.
#define NAMED(Text, Value) PrintField(Text, (Value), sizeof(Value))

VOID PrintSaNvsArea(IN CONST SA_NVS_AREA* Area) {
  CONST UINT8* Bytes;
  UINTN Offset;
  UINTN Index;

  Print(L"SAINFO nvs-address 0x%lx\n", (UINT64)(UINTN)Area);
  FIELD(IgdOpRegionAddress);
  FIELD(GfxPowerConservation);
  FIELD(IgdEnable);
  FIELD(PanelType);
  FIELD(AlsEnable);
  FIELD(DisplayPipeCount);
  FIELD(PanelScaling);
  FIELD(PackageCStateConfig);
  FIELD(BrightnessPercentage);
  FIELD(BacklightControlMode);
  FIELD(IgdAcpiFlags);
  FIELD(SgMode);
  FIELD(SgGpioSupport);
  FIELD(SgSubsystemId);
  FIELD(PciExpressBaseAddress);
  NAMED(L"PegPowerMgmt[0].LtrEnable", Area->PegPowerMgmt[0].LtrEnable);
  NAMED(L"PegPowerMgmt[1].LtrEnable", Area->PegPowerMgmt[1].LtrEnable);
  NAMED(L"PegPowerMgmt[2].LtrEnable", Area->PegPowerMgmt[2].LtrEnable);
  NAMED(L"PegPowerMgmt[0].ObffEnable", Area->PegPowerMgmt[0].ObffEnable);
  FIELD(LtrMaxSnoopLatency);
  FIELD(LtrMaxNoSnoopLatency);
  NAMED(L"PegAcpiFlags[0]", Area->PegAcpiFlags[0]);
  FIELD(PackageCStateLimit);
  FIELD(ProcessorSignature);
  FIELD(DmaRemapDisable);
  FIELD(DmaRemapBaseAddress1);
  FIELD(DmaRemapBaseAddress2);
  FIELD(IgdVendorId);
  FIELD(SgRootPortNumber);
  FIELD(SgRootPortConfigAddress);
  FIELD(DiscreteOpRegionAddress);

  Bytes = (CONST UINT8*)Area;
  for (Offset = 0; Offset < sizeof(SA_NVS_AREA); Offset += BYTES_PER_LINE) {
    Print(L"SAINFO nvs 0x%03x:", (UINT32)Offset);
    // The second bound stops the last row at the structure's end: 500 bytes make 31 full rows,
    // then four bytes at 0x1f0.
    for (Index = Offset; Index < Offset + BYTES_PER_LINE && Index < sizeof(SA_NVS_AREA); Index++) {
      Print(L" %02x", Bytes[Index]);
    }

    Print(L"\n");
  }
}

VOID PrintIgdOpRegion(IN CONST IGD_OPREGION* OpRegion, IN CONST SA_NVS_AREA* Area OPTIONAL) {
  // One byte longer than the field, because %a reads up to a terminator that the 16 signature
  // bytes lack.
  CHAR8 Signature[sizeof(OpRegion->Signature) + 1];

  CopyMem(Signature, OpRegion->Signature, sizeof(OpRegion->Signature));
  Signature[sizeof(OpRegion->Signature)] = '\0';
  Print(L"SAINFO opregion-address 0x%lx\n", (UINT64)(UINTN)OpRegion);
  Print(L"SAINFO opregion Signature %a\n", Signature);
  Print(L"SAINFO opregion Size 0x%08x\n", OpRegion->Size);
  Print(L"SAINFO opregion Version 0x%08x\n", OpRegion->Version);
  Print(L"SAINFO opregion Mailboxes 0x%08x\n", OpRegion->Mailboxes);
  Print(L"SAINFO opregion PlatformConfig 0x%08x\n", OpRegion->PlatformConfig);
  Print(L"SAINFO opregion PanelFitting 0x%08x\n", OpRegion->PanelFitting);
  Print(L"SAINFO opregion CurrentBacklightLevel 0x%08x\n", OpRegion->CurrentBacklightLevel);
  // Without an area there is nothing to compare, so the line is left out rather than printed as
  // "no".
  if (Area != NULL) {
    // The area holds a 32-bit address, so the pointer is narrowed to match.
    Print(L"SAINFO opregion nvs-points-here %a\n",
          (Area->IgdOpRegionAddress == (UINT32)(UINTN)OpRegion) ? "yes" : "no");
  }
}
