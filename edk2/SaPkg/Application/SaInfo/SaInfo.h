/** @file
  SaInfo's parts: the NVS area and OpRegion printer, the translation printer.
**/

#ifndef SA_INFO_H_
#define SA_INFO_H_

#include <Protocol/AddressTranslation.h>
#include <Protocol/IgdOpRegion.h>
#include <Protocol/SaNvsArea.h>
#include <Uefi.h>

/**
  Prints the area's named fields (as the field names of the area's layout) and its 500 bytes.
**/
VOID PrintSaNvsArea(IN CONST SA_NVS_AREA* Area);

/**
  Prints the OpRegion's header fields and whether the SaNvsArea points at it.
**/
VOID PrintIgdOpRegion(IN CONST IGD_OPREGION* OpRegion, IN CONST SA_NVS_AREA* Area OPTIONAL);

/**
  Prints the host bridge's memory-controller and configuration-window base registers (what
  decides whether the protocol can translate at all), then translates a fixed list of system
  addresses to DRAM coordinates and back, and a fixed list of coordinates to system addresses.
**/
VOID PrintTranslations(IN ADDRESS_TRANSLATION_PROTOCOL* Translation);

#endif
