// The system table, its configuration table, and GUID text and names.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <string>

#include "driver/acpi/dmar.h"
#include "driver/acpi/ssdt.h"
#include "driver/address_translation/address_translation_protocol.h"
#include "driver/core/policy.h"
#include "driver/core/sa_nvs_area.h"
#include "driver/platform/protocols/acpi_table.h"
#include "driver/platform/protocols/cpu_arch.h"
#include "driver/platform/protocols/firmware_volume2.h"
#include "driver/platform/protocols/legacy_region2.h"
#include "driver/platform/protocols/pcd.h"
#include "driver/platform/protocols/pci_enumeration_complete.h"
#include "driver/platform/protocols/pci_root_bridge_io.h"
#include "driver/platform/protocols/pcie_deferral.h"
#include "host/firmware/dxe.h"
#include "host/firmware/physical_memory.h"
#include "tests/support/test_guids.h"

namespace sim {
namespace {

// Checks the tables and helpers a simulated DXE environment offers to a driver: the system table
// and its CRC, the configuration table, small boot services, GUID text and names, and memory
// mapped at fixed addresses. The system table tests each build their own DxeEnvironment, change it
// through boot services or its own methods, then look at the live table with FindTable and
// recompute its checksum with HeaderCrc. The GUID and memory tests call free functions and need no
// environment. This GUID serves as one that the environment does not install and the name table
// does not know.
constexpr EFI_GUID kTableGuid = sim::test::kArbitraryGuidB;

// Walks the live entries at each call, so it sees installs and removals at once. A null result
// means either no entry or an entry whose pointer is null.
void* FindTable(EFI_SYSTEM_TABLE* st, const EFI_GUID& guid) {
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
    if (std::memcmp(&st->ConfigurationTable[i].VendorGuid, &guid, sizeof(guid)) == 0) {
      return st->ConfigurationTable[i].VendorTable;
    }
  }
  return nullptr;
}

// The UEFI header CRC: over HeaderSize bytes with the CRC field taken as zero.
uint32_t HeaderCrc(EFI_BOOT_SERVICES* bs, void* table, uint32_t size) {
  auto* header = static_cast<EFI_TABLE_HEADER*>(table);
  uint32_t saved = header->CRC32;
  // The CRC field lies inside the bytes being summed, so the stored value has to be out of the way
  // during the calculation.
  header->CRC32 = 0;
  uint32_t crc = 0;
  EXPECT_EQ(bs->CalculateCrc32(table, size, &crc), EFI_SUCCESS);
  // Must be put back before returning: callers pass the same field to EXPECT_EQ, which holds it by
  // reference and compares it only after this call.
  header->CRC32 = saved;
  return crc;
}

TEST(SystemTable, HeadersPointersAndRevision) {
  DxeEnvironment dxe;
  EFI_SYSTEM_TABLE* st = dxe.system_table();
  EXPECT_EQ(st->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(st->Hdr.Revision, EfiSpecificationRevision(2, 70));
  EXPECT_EQ(st->BootServices, dxe.boot_services());
  EXPECT_EQ(st->BootServices->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_TRUE(InArena(reinterpret_cast<uint64_t>(st), sizeof(*st)));
  EXPECT_EQ(st->Hdr.CRC32, HeaderCrc(st->BootServices, st, st->Hdr.HeaderSize));

  dxe.set_revision(EfiSpecificationRevision(1, 10));
  // The major number sits in the upper 16 bits and the minor in the lower 16, so 1 and 10 give
  // 0x0001000A.
  EXPECT_EQ(st->Hdr.Revision, 0x0001000Au);
  // The revision is covered by the CRC, so changing it has to refresh the checksum too.
  EXPECT_EQ(st->Hdr.CRC32, HeaderCrc(st->BootServices, st, st->Hdr.HeaderSize));
}

TEST(SystemTable, ConfigurationTableHoldsTheDxeServicesTable) {
  DxeEnvironment dxe;
  auto* dxe_services =
      static_cast<EFI_TABLE_HEADER*>(FindTable(dxe.system_table(), kEfiDxeServicesTableGuid));
  ASSERT_NE(dxe_services, nullptr);
  EXPECT_EQ(dxe_services->Signature, 0x565245535F455844ULL);  // "DXE_SERV"
  EXPECT_EQ(FindTable(dxe.system_table(), kEfiHobListGuid), nullptr);
}

TEST(SystemTable, InstallConfigurationTableAddsReplacesAndRemoves) {
  DxeEnvironment dxe;
  EFI_SYSTEM_TABLE* st = dxe.system_table();
  EFI_BOOT_SERVICES* bs = dxe.boot_services();
  // Counts are compared with this starting value because a new environment already has at least
  // the DXE services entry.
  UINTN entries = st->NumberOfTableEntries;
  // Only the two addresses matter; they tell which install the entry came from.
  int first = 0, second = 0;
  ASSERT_EQ(bs->InstallConfigurationTable(&kTableGuid, &first), EFI_SUCCESS);
  EXPECT_EQ(st->NumberOfTableEntries, entries + 1);
  // Installing under a GUID already present swaps the pointer in place, so the count stays at
  // entries + 1.
  ASSERT_EQ(bs->InstallConfigurationTable(&kTableGuid, &second), EFI_SUCCESS);
  EXPECT_EQ(st->NumberOfTableEntries, entries + 1);
  EXPECT_EQ(FindTable(st, kTableGuid), &second);
  // Added after kTableGuid, so the removal below takes out an entry that has others around it, and
  // both neighbours must still be found.
  dxe.InstallConfigurationTable(kEfiHobListGuid, &first);
  ASSERT_EQ(bs->InstallConfigurationTable(&kTableGuid, nullptr), EFI_SUCCESS);
  EXPECT_EQ(FindTable(st, kTableGuid), nullptr);
  EXPECT_EQ(FindTable(st, kEfiHobListGuid), &first);
  EXPECT_NE(FindTable(st, kEfiDxeServicesTableGuid), nullptr);
  // A null table means removal, and with the entry already gone there is nothing to remove.
  EXPECT_EQ(bs->InstallConfigurationTable(&kTableGuid, nullptr), EFI_NOT_FOUND);
  // The entry count is part of the summed bytes, so the CRC has to follow the changes made above.
  EXPECT_EQ(st->Hdr.CRC32, HeaderCrc(bs, st, st->Hdr.HeaderSize));
}

TEST(SystemTable, UtilityServices) {
  DxeEnvironment dxe;
  EFI_BOOT_SERVICES* bs = dxe.boot_services();
  // The CRC-32 check value of "123456789".
  char text[] = "123456789";
  UINT32 crc = 0;
  // Length 9 leaves out the terminating zero, which would change the result.
  ASSERT_EQ(bs->CalculateCrc32(text, 9, &crc), EFI_SUCCESS);
  EXPECT_EQ(crc, 0xCBF43926u);

  char buffer[8] = "abcdefg";
  // A plain forward byte copy would smear the first letter and give "aaaaafg"; the copy has to
  // behave like memmove.
  bs->CopyMem(buffer + 1, buffer, 4);  // overlapping
  EXPECT_STREQ(buffer, "aabcdfg");
  // The size comes before the value, the reverse of memset.
  bs->SetMem(buffer, 3, 'z');
  EXPECT_STREQ(buffer, "zzzcdfg");

  // Stalls add up in the environment's counter: 1000 and 500 give 1500.
  EXPECT_EQ(bs->Stall(1000), EFI_SUCCESS);
  EXPECT_EQ(bs->Stall(500), EFI_SUCCESS);
  EXPECT_EQ(dxe.stalled_microseconds(), 1500u);
}

TEST(Guids, TextRoundTrip) {
  const std::string text = "30CFE3E7-3DE1-4586-BE20-DEABA1B3B793";
  EFI_GUID parsed{};
  ASSERT_TRUE(ParseGuid(text, &parsed));
  EXPECT_EQ(std::memcmp(&parsed, &kEfiPciEnumerationCompleteProtocolGuid, 16), 0);
  EXPECT_EQ(GuidToString(parsed), text);
  // Lower-case digits are accepted, while GuidToString writes upper case.
  ASSERT_TRUE(ParseGuid("30cfe3e7-3de1-4586-be20-deaba1b3b793", &parsed));
  EXPECT_EQ(GuidToString(parsed), text);
}

TEST(Guids, BadTextIsRefused) {
  // The last entry has the right length and separators, but its leading plus sign is something a
  // general number parser would take.
  const char* bad[] = {
      "",
      "30CFE3E7-3DE1-4586-BE20-DEABA1B3B79",    // short
      "30CFE3E7-3DE1-4586-BE20-DEABA1B3B7930",  // long
      "30CFE3E7_3DE1-4586-BE20-DEABA1B3B793",   // separator
      "30CFE3E7-3DE1-4586-BE20-DEABA1B3B79G",   // not hex
      "+0CFE3E7-3DE1-4586-BE20-DEABA1B3B793",
  };
  for (const char* text : bad) {
    // Starts from a known GUID to show that a failed parse leaves the output untouched.
    EFI_GUID guid = kEfiAcpiTableProtocolGuid;
    EXPECT_FALSE(ParseGuid(text, &guid)) << text;
    EXPECT_EQ(std::memcmp(&guid, &kEfiAcpiTableProtocolGuid, 16), 0) << text;
  }
}

// The driver's GUID constants and the name table are written separately; they must agree.
TEST(Guids, NamesOfTheDriversGuidsElseTheText) {
  // The GUID member is a reference, so each row compares the driver's own constant and not a copy.
  struct Case {
    const EFI_GUID& guid;
    const char* name;
  } cases[] = {
      {kEfiHobListGuid, "EFI_HOB_LIST"},
      {kEfiDxeServicesTableGuid, "EFI_DXE_SERVICES_TABLE"},
      {kEfiEndOfDxeEventGroupGuid, "EFI_END_OF_DXE_EVENT_GROUP"},
      {kEfiEventReadyToBootGuid, "EFI_EVENT_GROUP_READY_TO_BOOT"},
      {kEfiAcpiTableProtocolGuid, "EFI_ACPI_TABLE_PROTOCOL"},
      {kEfiLegacyRegion2ProtocolGuid, "EFI_LEGACY_REGION2_PROTOCOL"},
      {kEfiFirmwareVolume2ProtocolGuid, "EFI_FIRMWARE_VOLUME2_PROTOCOL"},
      {kEfiPciEnumerationCompleteProtocolGuid, "EFI_PCI_ENUMERATION_COMPLETE"},
      {kEfiPciRootBridgeIoProtocolGuid, "EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL"},
      {kEfiCpuArchProtocolGuid, "EFI_CPU_ARCH_PROTOCOL"},
      {kPcdProtocolGuid, "PCD_PROTOCOL"},
      {kPcieDeferralProtocolGuid, "PcieDeferralProtocol"},
      {kSaPolicyProtocolGuid, "SaPolicy"},
      {kSaNvsAreaProtocolGuid, "SaNvsAreaProtocol"},
      {kAddressTranslationProtocolGuid, "AddressTranslationProtocol"},
      {kGraphicsConfigGuid, "GraphicsConfig"},
      {kPcieConfigGuid, "PcieConfig"},
      {kSaMiscConfigGuid, "SaMiscConfig"},
      {kSwitchableGraphicsConfigGuid, "SwitchableGraphicsConfig"},
      {kSaDataHobGuid, "SaDataHob"},
      {kIoApicHpetHobGuid, "IoApicHpetHob"},
      {kLegacyBootHobGuid, "LegacyBootHob"},
      {kTimerCalibrationHobGuid, "TimerCalibrationHob"},
      {kSaSsdtFileGuid, "SaSsdt file"},
      {kPegSsdtFileGuid, "PegSsdt file"},
      {kSgPegSsdtFileGuid, "SgPeg file"},
      {kSgRpSsdtFileGuid, "SgRpSsdt file"},
      {kDmarTemplateFileGuid, "DMAR template file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GuidName(c.guid), c.name) << GuidToString(c.guid);
  }
  // A GUID without a name comes back as its text.
  EXPECT_EQ(GuidName(kTableGuid), GuidToString(kTableGuid));
}

TEST(PhysicalMemory, RangeIsMappedAtItsOwnAddressOrRefusedWithTheAddress) {
  MapPhysicalMemory();
  std::string error;
  // The arena is already mapped here, so a second mapping has to fail, and the message must give
  // the address.
  EXPECT_FALSE(TryMapRange(kArenaBase, 4096, &error));
  EXPECT_NE(error.find("0x40000000"), std::string::npos) << error;

  const uint64_t free_range = 0x30000000;
  // Has to stop the test on failure, since the store that follows uses the address directly as a
  // pointer.
  ASSERT_TRUE(TryMapRange(free_range, 4096, &error)) << error;
  *reinterpret_cast<volatile uint32_t*>(free_range) = 0x12345678;
  // Gives the address back, so the range is free for a later mapping in the same process.
  EXPECT_EQ(munmap(reinterpret_cast<void*>(free_range), 4096), 0);
}

TEST(PhysicalMemory, RangeChecks) {
  EXPECT_TRUE(InArena(kArenaBase, kArenaSize));
  EXPECT_FALSE(InArena(kArenaBase, kArenaSize + 1));
  // The last byte is inside the arena but the first is one below it; the whole range must fit.
  EXPECT_FALSE(InArena(kArenaBase - 1, 2));
  // The sum of start and size wraps to 1, so comparing only that end with the arena's end would
  // let the range through.
  EXPECT_FALSE(InArena(~0ULL, 2));  // wraps around
  // One byte at 0xFFFFF ends exactly at 0x100000, the region's limit; a second byte would cross
  // it.
  EXPECT_TRUE(InLegacyRegion(0xFFFFF, 1));
  EXPECT_FALSE(InLegacyRegion(0xFFFFF, 2));
}

}  // namespace
}  // namespace sim
