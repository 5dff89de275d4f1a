// The driver's firmware inputs as literal bytes: a HOB list and an SaPolicy table written out
// below in hex, every byte a distinct value (mostly its own offset), so that a field read at a
// wrong offset reads a wrong value. Nothing here is laid out with a constant of the driver or of
// the board layer: the expected values are the bytes at the documented offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/driver_state.h"
#include "driver/core/sg_root_port.h"
#include "driver/sequencing/pci_enum_complete.h"
#include "host/boot/platform.h"
#include "host/inputs/little_endian.h"
#include "tests/support/dmar_fixtures.h"
#include "tests/support/literal_inputs.h"

namespace {

using sim::test::HexBytes;

// SaDataHob: GUID HOB of 0x88 bytes. Every byte from 0x18 on holds its own offset, except
// DeferPcieInit (0x28) = 1, SgRootPortNumber (0x2D) = 5, DmaControlOptIn (0x78) = 1, and the
// zero bytes 0x79 and 0x7B on both sides of InterruptRemapSupport (0x7A), so that reading a
// neighbour of it turns remapping off.
const char kSaDataHob[] =
    "04 00 88 00 00 00 00 00 E6 A2 2F 76 3B EA C8 41 "  // type 4, length 0x88, GUID ...
    "8C 52 63 76 6D 70 39 E0 18 19 1A 1B 1C 1D 1E 1F "  // ... 762FA2E6-EA3B-41C8-8C52-63766D7039E0
    "20 21 22 23 24 25 26 27 01 29 2A 2B 2C 05 2E 2F "  // 0x28 DeferPcieInit, 0x29 SgMode, 0x2D
    "30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F "
    "40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F "
    "50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F "
    "60 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F "  // 0x69, 0x6A DmaRemapDisable
    "70 71 72 73 74 75 76 77 01 00 7A 00 7C 7D 7E 7F "  // 0x77, 0x78, 0x7A, 0x7D..0x7F
    "80 81 82 83 84 85 86 87 ";                         // MaxPayloadLimit 0x80..0x82

// IoApicHpetHob: the u32 at 0x28 is 0xBEF07D07: I/O APIC 0xF0/0x1E/5, HPET 0x07/0x1D/3.
const char kIoApicHpetHob[] =
    "04 00 30 00 00 00 00 00 18 5E FD 99 62 E2 6A 4E "  // GUID 99FD5E18-E262-4E6A-...
    "82 66 77 D0 36 5F D6 3E 18 19 1A 1B 1C 1D 1E 1F "  // ... 8266-77D0365FD63E
    "20 21 22 23 24 25 26 27 07 7D F0 BE 2C 2D 2E 2F ";

// TimerCalibrationHob (presence only), then the end of the list.
const char kTimerCalibrationHobAndEnd[] =
    "04 00 18 00 00 00 00 00 F6 54 CA 3F A2 E1 20 4B "  // GUID 3FCA54F6-E1A2-4B20-...
    "BE 76 92 6B 4B 48 BF AA "                          // ... BE76-926B4B48BFAA
    "FF FF 08 00 00 00 00 00 ";                         // end of the HOB list

// The SaPolicy table, 0x100 bytes: the header with TableSize 0x100 and three blocks,
// GraphicsConfig at 0x24 (0x58 bytes, each byte its offset in the block), SaMiscConfig at 0x7C
// (0x34 bytes; the pointers at 0x1C and 0x28 are filled in at run time) and PcieConfig at 0xB0
// (0x50 bytes, each field byte its offset + 0x80).
const char kPolicyTable[] =
    // Header: TableSize 0x0100 at 0x02, NumberOfBlocks 3 at 0x1E.
    "00 00 00 01 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F "
    "10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 03 00 "
    "20 21 22 23 "
    // GraphicsConfig: BlockSize 0x58, GUID 34D93161-F78E-4915-ADC4-DB6716423924.
    "04 00 58 00 04 05 06 07 61 31 D9 34 8E F7 15 49 "
    "AD C4 DB 67 16 42 39 24 18 19 1A 1B 1C 1D 1E 1F "
    "20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F "
    "30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F "
    "40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F "
    "50 51 52 53 54 55 56 57 "
    // SaMiscConfig: BlockSize 0x34, GUID 7CE5F5EF-4EF1-4F9F-8E29-5FF45F2FD8AF.
    "04 00 34 00 04 05 06 07 EF F5 E5 7C F1 4E 9F 4F "
    "8E 29 5F F4 5F 2F D8 AF 18 19 1A 1B 00 00 00 00 "
    "00 00 00 00 24 25 26 27 00 00 00 00 00 00 00 00 "
    "30 31 32 33 "
    // PcieConfig: BlockSize 0x50, GUID 1ED2D6F1-A9D2-476E-8E74-ADD95B051082.
    "04 00 50 00 04 05 06 07 F1 D6 D2 1E D2 A9 6E 47 "
    "8E 74 AD D9 5B 05 10 82 18 19 1A 1B 9C 9D 9E 9F "
    // The override-table pointers at 0x28 and 0x30 are null: the link configuration reads
    // through them.
    "A0 A1 A2 A3 A4 A5 A6 A7 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 B8 B9 BA BB BC BD BE BF "
    "C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC CD CE CF ";

// The two ranges SaMiscConfig points to: {0x12345678, 0x1234ABCD} and {0x3C000000, 0x3C3FFFFF}.
const char kMiscRanges[] =
    "78 56 34 12 00 00 00 00 CD AB 34 12 00 00 00 00 "
    "00 00 00 3C 00 00 00 00 FF FF 3F 3C 00 00 00 00 ";

constexpr size_t kMiscBlock = 0x7C;
constexpr size_t kPcieBlock = 0xB0;
constexpr uint16_t kDeferralPort = 0x00B8;

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const std::vector<uint8_t>& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

std::vector<uint8_t> GoldenHobList() {
  return Cat(
      {HexBytes(kSaDataHob), HexBytes(kIoApicHpetHob), HexBytes(kTimerCalibrationHobAndEnd)});
}

// A machine for the inputs above: the DMAR board's functions and registers, a processor that is
// no PEG processor (so the SG root port comes from the HOB), root port 5 at function 3, a
// deferral port, and a DMAR template whose flags byte has bit 1 set. The board itself publishes
// no HOB and no SaPolicy.
sim::Board MachineForLiteralInputs() {
  sim::Board board = sim::test::DmarBoard();
  board.sa_data_hob.present = false;
  board.ioapic_hpet_hob.present = false;
  board.policy.present = false;
  board.protocols.timer_calibration_hob = false;
  board.protocols.pcie_deferral_port = kDeferralPort;
  board.cpu.signature = 0x000906A3;
  board.chipset.root_port_function_maps[0x81] = 0x3 << 4;  // root ports 4..7; port 5 in bits 7:4
  std::vector<uint8_t> table = sim::test::DmarTemplateBytes();
  table[37] = 0x02;
  sim::test::SetDmarSections(&board, {table});
  return board;
}

// Publishes the inputs, runs the entry point, then PCI enumeration complete.
std::unique_ptr<sim::Platform> BootWith(const std::vector<uint8_t>& hob_list,
                                        const std::vector<uint8_t>& policy) {
  auto platform = std::make_unique<sim::Platform>(MachineForLiteralInputs());
  sim::test::InstallHobList(*platform, hob_list);
  uint8_t* table = sim::test::InstallSaPolicy(*platform, policy);
  uint8_t* ranges = sim::test::CopyToPlatformMemory(*platform, HexBytes(kMiscRanges));
  uint64_t first = reinterpret_cast<uintptr_t>(ranges);
  uint64_t second = first + 16;
  std::memcpy(table + kMiscBlock + 0x1C, &first, 8);
  std::memcpy(table + kMiscBlock + 0x28, &second, 8);
  platform->RunEntryPoint();
  platform->InstallPciEnumerationComplete();
  return platform;
}

uint8_t NvsByte(size_t offset) {
  return reinterpret_cast<const uint8_t*>(GetSaCoreState()->SaNvsAreaProtocol.Area)[offset];
}

TEST(LiteralInputs, EveryFieldTheDriverReadsComesFromItsOffset) {
  auto platform = BootWith(GoldenHobList(), HexBytes(kPolicyTable));
  ASSERT_NE(GetSaCoreState()->SaNvsAreaProtocol.Area, nullptr);

  struct Field {
    const char* source;
    size_t nvs_offset;
    uint8_t expected;
  };
  const Field fields[] = {
      {"GraphicsConfig 0x54", 0x004, 0x54},
      {"GraphicsConfig 0x2B", 0x006, 0x2B},
      {"GraphicsConfig 0x50", 0x007, 0x50},
      {"GraphicsConfig 0x51", 0x008, 0x51},
      {"GraphicsConfig 0x53", 0x00B, 0x53},
      {"GraphicsConfig 0x29", 0x081, 0x29},
      {"SaDataHob 0x69", 0x086, 0x69},
      {"PcieConfig 0x3D LtrEnable 0", 0x0C8, 0xBD},
      {"PcieConfig 0x3C ObffEnable 0", 0x0C9, 0xBC},
      {"PcieConfig 0x45 LtrEnable 1", 0x0CA, 0xC5},
      {"PcieConfig 0x44 ObffEnable 1", 0x0CB, 0xC4},
      {"PcieConfig 0x4D LtrEnable 2", 0x0CC, 0xCD},
      {"PcieConfig 0x4C ObffEnable 2", 0x0CD, 0xCC},
      {"SaDataHob 0x7D", 0x0D4, 0x7D},
      {"SaDataHob 0x7E", 0x0D5, 0x7E},
      {"SaDataHob 0x7F", 0x0D6, 0x7F},
      {"SaDataHob 0x6A DmaRemapDisable", 0x107, 0x6A},
  };
  for (const Field& field : fields) {
    EXPECT_EQ(NvsByte(field.nvs_offset), field.expected)
        << field.source << " -> SaNvsArea 0x" << std::hex << field.nvs_offset;
  }

  EXPECT_EQ(GetSaCoreState()->InterruptRemapSupport, 0x7A)
      << "SaDataHob 0x7A InterruptRemapSupport";
  EXPECT_EQ(GetPciEnumCompleteState()->Outcome, kPcieLinkConfigurationDeferred)
      << "SaDataHob 0x28 DeferPcieInit";
  EXPECT_EQ(GetSgRootPortState()->SgRootPortDevice, 28) << "SaDataHob 0x2D SgRootPortNumber";
  EXPECT_EQ(GetSgRootPortState()->SgRootPortFunction, 3) << "SaDataHob 0x2D SgRootPortNumber";
  for (const sim::Access& access : platform->machine().log()) {
    EXPECT_FALSE(access.kind == sim::AccessKind::kIoRead && access.address == kAcpiPmTimerPort)
        << "TimerCalibrationHob present: no calibration against the PM timer";
  }

  // The DMAR of PCI enumeration complete: the IGD's unit and stolen memory wait for a later run.
  sim::DmarInfo dmar = sim::test::OnlyInstalledDmar(*platform);
  // Bit 0: InterruptRemapSupport not 0; bit 1 cleared: X2ApicOptOut (0x77) is not 1; bit 2:
  // DmaControlOptIn (0x78) is 1.
  EXPECT_EQ(dmar.flags, 0x05);
  std::vector<const sim::DmarStructureInfo*> units = dmar.OfType(kDmarTypeDrhd);
  ASSERT_EQ(units.size(), 1u);
  ASSERT_EQ(units[0]->scopes.size(), 2u) << "interrupt remapping keeps the I/O APIC and HPET";
  const sim::DmarScopeInfo& ioapic = units[0]->scopes[0];
  const sim::DmarScopeInfo& hpet = units[0]->scopes[1];
  EXPECT_EQ(ioapic.start_bus, 0xF0);
  EXPECT_EQ(ioapic.device, 0x1E);
  EXPECT_EQ(ioapic.function, 5);
  EXPECT_EQ(hpet.start_bus, 0x07);
  EXPECT_EQ(hpet.device, 0x1D);
  EXPECT_EQ(hpet.function, 3);
  std::vector<const sim::DmarStructureInfo*> regions = dmar.OfType(kDmarTypeRmrr);
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0]->base, 0x12345000u) << "SaMiscConfig 0x1C, rounded to pages";
  EXPECT_EQ(regions[0]->limit, 0x1234AFFFu);
  EXPECT_EQ(regions[1]->base, 0x3C000000u) << "SaMiscConfig 0x28";
  EXPECT_EQ(regions[1]->limit, 0x3C3FFFFFu);
}

// A SaDataHob whose length does not reach its last field (0x82) is not taken: the driver
// behaves as without the HOB. HOB lengths stay multiples of 8, as the HOB list format requires.
TEST(LiteralInputs, SaDataHobShorterThanItsFieldsCountsAsMissing) {
  struct Case {
    uint16_t length;
    bool taken;
  };
  for (const Case& c : {Case{0x18, false}, Case{0x80, false}, Case{0x88, true}}) {
    SCOPED_TRACE(testing::Message() << "HobLength 0x" << std::hex << c.length);
    std::vector<uint8_t> hob = HexBytes(kSaDataHob);
    hob.resize(c.length);
    sim::PutLe16(hob.data(), 2, c.length);
    auto platform =
        BootWith(Cat({hob, HexBytes(kIoApicHpetHob), HexBytes(kTimerCalibrationHobAndEnd)}),
                 HexBytes(kPolicyTable));
    ASSERT_NE(GetSaCoreState()->SaNvsAreaProtocol.Area, nullptr);
    EXPECT_EQ(NvsByte(0x086), c.taken ? 0x69 : 0);
    EXPECT_EQ(NvsByte(0x0D6), c.taken ? 0x7F : 0);
    EXPECT_EQ(NvsByte(0x107), c.taken ? 0x6A : 0);
    EXPECT_EQ(GetSaCoreState()->InterruptRemapSupport, c.taken ? 0x7A : 0);
    EXPECT_EQ(GetPciEnumCompleteState()->Outcome,
              c.taken ? kPcieLinkConfigurationDeferred : kPcieLinkConfigurationDoneHere);
    EXPECT_EQ(sim::test::InstalledDmars(*platform).size(), c.taken ? 1u : 0u)
        << "the DMAR update needs the HOB";
    // The rest of the area is filled as usual.
    EXPECT_EQ(NvsByte(0x006), 0x2B);
  }
}

// PcieConfig needs to reach LtrEnable of the last record (0x4D), not the end of that record.
TEST(LiteralInputs, PcieConfigLongEnoughForTheFieldsItGives) {
  struct Case {
    uint16_t block_size;
    bool taken;
  };
  for (const Case& c : {Case{0x50, true}, Case{0x4E, true}, Case{0x4D, false}}) {
    SCOPED_TRACE(testing::Message() << "BlockSize 0x" << std::hex << c.block_size);
    std::vector<uint8_t> policy = HexBytes(kPolicyTable);
    policy.resize(kPcieBlock + c.block_size);
    sim::PutLe16(policy.data(), kPcieBlock + 2, c.block_size);
    sim::PutLe16(policy.data(), 2, static_cast<uint16_t>(policy.size()));
    auto platform = BootWith(GoldenHobList(), policy);
    ASSERT_NE(GetSaCoreState()->SaNvsAreaProtocol.Area, nullptr);
    const uint8_t expected[] = {0xBD, 0xBC, 0xC5, 0xC4, 0xCD, 0xCC};
    for (size_t i = 0; i < sizeof(expected); ++i) {
      EXPECT_EQ(NvsByte(0x0C8 + i), c.taken ? expected[i] : 0)
          << "SaNvsArea 0x" << std::hex << 0x0C8 + i;
    }
  }
}

}  // namespace
