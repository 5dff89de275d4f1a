/** @file
  Translates a few addresses both ways through the address-translation protocol.

  Every output is filled with a pattern before the call, so a reader sees whether the service
  wrote it (the protocol leaves it alone when the memory controller cannot be read).
**/

#include <Library/BaseMemoryLib.h>
#include <Library/IoLib.h>
#include <Library/UefiLib.h>

#include "SaInfo.h"

#define UNWRITTEN_BYTE 0xAA

// The host bridge's registers that decide whether the decode registers can be read at all.
#define PCI_CONFIG_ADDRESS_PORT 0xCF8
#define PCI_CONFIG_DATA_PORT 0xCFC
#define PCI_CONFIG_ENABLE 0x80000000u
#define HOST_BRIDGE_MCHBAR 0x48
#define HOST_BRIDGE_PCIEXBAR 0x60

// System addresses: one in the first megabyte's neighbourhood, one inside the low DRAM, one
// above 4 GB (where remapped memory lives).
STATIC CONST UINT64 mSystemAddresses[] = {0x100000, 0x12345640, 0x100001000ull};

// Coordinates in DRAM_ADDRESS order: reserved, channel, DIMM, rank, bank group, bank, column, row.
STATIC CONST DRAM_ADDRESS mDramAddresses[] = {
    {0, 1, 0, 0, 2, 1, 8, 100},
    {0, 0, 0, 0, 1, 3, 16, 4096},
};

STATIC
UINT32
ReadHostBridge(IN UINT32 Register) {
  IoWrite32(PCI_CONFIG_ADDRESS_PORT, PCI_CONFIG_ENABLE | Register);
  return IoRead32(PCI_CONFIG_DATA_PORT);
}

STATIC
VOID ToSystem(IN ADDRESS_TRANSLATION_PROTOCOL* Translation, IN CONST DRAM_ADDRESS* Dram) {
  EFI_STATUS Status;
  UINT64 System;

  SetMem(&System, sizeof(System), UNWRITTEN_BYTE);
  Status = Translation->DramToSystemAddress(Dram, &System);
  Print(L"SAINFO to-system %u,%u,%u,%u,%u,%u,%u %r 0x%lx\n", Dram->Channel, Dram->Dimm, Dram->Rank,
        Dram->BankGroup, Dram->Bank, Dram->Row, Dram->Column, Status, System);
}

VOID PrintTranslations(IN ADDRESS_TRANSLATION_PROTOCOL* Translation) {
  EFI_STATUS Status;
  DRAM_ADDRESS Dram;
  UINTN Index;

  Print(L"SAINFO host-bridge mchbar 0x%08x pciexbar 0x%08x\n", ReadHostBridge(HOST_BRIDGE_MCHBAR),
        ReadHostBridge(HOST_BRIDGE_PCIEXBAR));

  for (Index = 0; Index < ARRAY_SIZE(mSystemAddresses); Index++) {
    SetMem(&Dram, sizeof(Dram), UNWRITTEN_BYTE);
    Status = Translation->SystemToDramAddress(mSystemAddresses[Index], &Dram);
    Print(L"SAINFO to-dram 0x%lx %r %u,%u,%u,%u,%u,%u,%u reserved 0x%02x\n",
          mSystemAddresses[Index], Status, Dram.Channel, Dram.Dimm, Dram.Rank, Dram.BankGroup,
          Dram.Bank, Dram.Row, Dram.Column, Dram.Reserved);
    // And back: the coordinates the driver gave must lead to the same address.
    if (!EFI_ERROR(Status)) {
      ToSystem(Translation, &Dram);
    }
  }

  for (Index = 0; Index < ARRAY_SIZE(mDramAddresses); Index++) {
    ToSystem(Translation, &mDramAddresses[Index]);
  }
}
