/** @file
  The address-translation protocol sa-dxe installs: system physical addresses to DRAM
  coordinates and back, decoded from the host bridge's and the memory controller's registers as
  they are at the time of the call (nothing is cached).

  Both services return EFI_INVALID_PARAMETER for a NULL pointer, EFI_UNSUPPORTED when the memory
  controller's register block or the configuration window is disabled (the output is then left
  as it was) or when the input does not translate, EFI_SUCCESS otherwise.
**/

#ifndef ADDRESS_TRANSLATION_PROTOCOL_H_
#define ADDRESS_TRANSLATION_PROTOCOL_H_

#define ADDRESS_TRANSLATION_PROTOCOL_GUID            \
  {                                                  \
    0x603DF7CA, 0x1BA8, 0x4C12, {                    \
      0xA9, 0x8A, 0x49, 0x6D, 0xFE, 0x77, 0xEB, 0xDF \
    }                                                \
  }

///
/// DRAM coordinates (12 bytes, natural alignment).
///
typedef struct {
  UINT8 Reserved;  ///< written as 0
  UINT8 Channel;
  UINT8 Dimm;
  UINT8 Rank;
  UINT8 BankGroup;
  UINT8 Bank;
  UINT16 Column;
  UINT32 Row;
} DRAM_ADDRESS;

STATIC_ASSERT(sizeof(DRAM_ADDRESS) == 12, "DRAM_ADDRESS is 12 bytes");
STATIC_ASSERT(OFFSET_OF(DRAM_ADDRESS, Channel) == 1, "layout");
STATIC_ASSERT(OFFSET_OF(DRAM_ADDRESS, Dimm) == 2, "layout");
STATIC_ASSERT(OFFSET_OF(DRAM_ADDRESS, Rank) == 3, "layout");
STATIC_ASSERT(OFFSET_OF(DRAM_ADDRESS, BankGroup) == 4, "layout");
STATIC_ASSERT(OFFSET_OF(DRAM_ADDRESS, Bank) == 5, "layout");
STATIC_ASSERT(OFFSET_OF(DRAM_ADDRESS, Column) == 6, "layout");
STATIC_ASSERT(OFFSET_OF(DRAM_ADDRESS, Row) == 8, "layout");

typedef EFI_STATUS(EFIAPI* ADDRESS_TRANSLATION_DRAM_TO_SYSTEM)(IN CONST DRAM_ADDRESS* Address,
                                                               OUT UINT64* SystemAddress);

typedef EFI_STATUS(EFIAPI* ADDRESS_TRANSLATION_SYSTEM_TO_DRAM)(IN UINT64 SystemAddress,
                                                               OUT DRAM_ADDRESS* Address);

///
/// The interface installed under gAddressTranslationProtocolGuid. The services take no This
/// pointer.
///
typedef struct {
  ADDRESS_TRANSLATION_DRAM_TO_SYSTEM DramToSystemAddress;
  ADDRESS_TRANSLATION_SYSTEM_TO_DRAM SystemToDramAddress;
} ADDRESS_TRANSLATION_PROTOCOL;

STATIC_ASSERT(OFFSET_OF(ADDRESS_TRANSLATION_PROTOCOL, DramToSystemAddress) == 0, "layout");
STATIC_ASSERT(OFFSET_OF(ADDRESS_TRANSLATION_PROTOCOL, SystemToDramAddress) == 8, "layout");

extern EFI_GUID gAddressTranslationProtocolGuid;

#endif
