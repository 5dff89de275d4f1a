// Switchable graphics at End of DXE: the switchable-graphics SaNvsArea fields, the PEG endpoints'
// capability offsets, the SG SSDT in mode 2 and the video ROM run through the legacy BIOS.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/core/sg_root_port.h"
#include "driver/graphics/switchable_graphics.h"
#include "host/boot/platform_protocols.h"
#include "host/firmware/acpi_table_service.h"
#include "host/firmware/physical_memory.h"
#include "tests/support/graphics_fixture.h"

namespace {

using namespace graphics_test;

// The board's discrete device as a plain PCI function with the same identity, whose
// capability list the test writes byte by byte.
sim::PciFunctionSpec* PlainFunction(sim::Board* board, sim::PciLocation location) {
  sim::PciFunctionSpec spec{location, "discrete graphics", 0x6D00, 0x1100, 0x030000, 0, {}};
  RemoveFunction(board, location);
  board->pci.push_back(spec);
  return &board->pci.back();
}

TEST(SgNvs, RecordsAndHobFieldsLandAtTheirOffsets) {
  sim::Board board = SgModeBoard(1, 1);
  board.sa_data_hob.sg_port_info[1] = SgPortRecord(0, 0x30);  // disabled: only Enable is copied
  board.sa_data_hob.sg_port_info[2] = SgPortRecord(3, 0x50);
  board.sa_data_hob.sg_root_port_number = 0x07;
  board.sa_data_hob.sg_gpio_support = 0xB1B2;
  board.sa_data_hob.sg_subsystem_id = 0xB3B4;
  sim::Platform platform(board);
  platform.Boot();
  const uint8_t* nvs = NvsArea();
  struct Field {
    size_t record_offset;
    size_t width;
    size_t nvs[3];
  };
  const Field fields[] = {
      {0x01, 1, {0x8B, 0x98, 0xA5}},  {0x02, 4, {0x8C, 0x99, 0xA6}},
      {0x06, 1, {0x90, 0x9D, 0xAA}},  {0x07, 1, {0x91, 0x9E, 0xAB}},
      {0x08, 4, {0x92, 0x9F, 0xAC}},  {0x0C, 1, {0x96, 0xA3, 0xB0}},
      {0x0D, 4, {0xFB, 0xFF, 0x103}}, {0x11, 1, {0x134, 0x135, 0x136}},
  };
  const std::array<uint8_t, 18>* records = board.sa_data_hob.sg_port_info.data();
  for (const Field& f : fields) {
    for (size_t r = 0; r < 3; ++r) {
      bool copied = records[r][0] != 0;
      for (size_t b = 0; b < f.width; ++b) {
        EXPECT_EQ(Byte(nvs, f.nvs[r] + b), copied ? records[r][f.record_offset + b] : 0)
            << "record " << r << " +" << f.record_offset << " byte " << b;
      }
    }
  }
  EXPECT_EQ(Byte(nvs, 0x8A), 1);
  EXPECT_EQ(Byte(nvs, 0x97), 0);
  EXPECT_EQ(Byte(nvs, 0xA4), 3);
  EXPECT_EQ(Byte(nvs, 0x88), 1) << "SgMode 1 ORed in";
  EXPECT_EQ(Word(nvs, 0xB1), 0xB1B2);
  EXPECT_EQ(Word(nvs, 0xB3), 0xB3B4);
  EXPECT_EQ(Byte(nvs, 0x12B), 0x07);
  EXPECT_EQ(Dword(nvs, 0x12C), 0xF8008000u) << "SG root port 0/1/0";
  EXPECT_EQ(Byte(nvs, 0xF0), 1) << "its secondary bus";
}

TEST(PegEndpointNvs, CapabilityWalk) {
  struct Case {
    const char* name;
    std::vector<sim::RegisterInit> registers;  // of the endpoint 1/0/0
    bool endpoint_present;
    uint8_t expected;
  };
  auto reg = [](uint32_t offset, uint32_t value) {
    return sim::RegisterInit{offset, 1, value, std::nullopt};
  };
  const Case cases[] = {
      {"0x40 -> 0x50 (ID 0x05) -> 0x60 (ID 0x10)",
       {reg(0x34, 0x40), reg(0x40, 0x01), reg(0x41, 0x50), reg(0x50, 0x05), reg(0x51, 0x60),
        reg(0x60, 0x10), reg(0x61, 0x00)},
       true,
       0x60},
      {"low pointer bits are masked", {reg(0x34, 0x43), reg(0x40, 0x10)}, true, 0x40},
      {"no PCI Express capability", {reg(0x34, 0x40), reg(0x40, 0x01), reg(0x41, 0x00)}, true, 0},
      {"a looping list ends the walk",
       {reg(0x34, 0x40), reg(0x40, 0x01), reg(0x41, 0x50), reg(0x50, 0x05), reg(0x51, 0x40)},
       true,
       0},
      {"no device below the root port (pointer reads 0xFF)", {}, false, 0},
      // Only the head pointer's 0xFF means "no function"; a next pointer is masked like any
      // other, so 0xFF names the capability at 0xFC.
      {"a next pointer of 0xFF is masked to 0xFC",
       {reg(0x34, 0x40), reg(0x40, 0x01), reg(0x41, 0xFF), reg(0xFC, 0x10), reg(0xFD, 0x00)},
       true,
       0xFC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Board board = SgModeBoard(1, 1);
    if (c.endpoint_present) {
      PlainFunction(&board, kSgEndpoint)->registers = c.registers;
    } else {
      RemoveFunction(&board, kSgEndpoint);
    }
    sim::Platform platform(board);
    platform.Boot();
    EXPECT_EQ(Byte(NvsArea(), 0xB5), c.expected);
    EXPECT_EQ(Byte(NvsArea(), 0xF0), 1);
  }
}

TEST(PegEndpointNvs, OtherPegRootPortsByTheirRecords) {
  sim::Board board = SgModeBoard(1, 1);
  board.sa_data_hob.sg_port_info[1] = SgPortRecord(1, 0x30);  // 0/1/1 is absent
  board.sa_data_hob.sg_port_info[2] = SgPortRecord(1, 0x50);  // 0/1/2 with bus 2 below it
  board.pci.push_back(sim::PciFunctionSpec{{0, 1, 2},
                                           "PEG root port 2",
                                           0x5AD0,
                                           0x0A03,
                                           0x060400,
                                           0x01,
                                           {sim::RegisterInit{0x18, 4, 0x00020200, std::nullopt}}});
  board.pci.push_back(sim::PciFunctionSpec{{2, 0, 0},
                                           "endpoint",
                                           0x6D00,
                                           0x2200,
                                           0x020000,
                                           0,
                                           {sim::RegisterInit{0x34, 1, 0x48, std::nullopt},
                                            sim::RegisterInit{0x48, 1, 0x10, std::nullopt}}});
  sim::Platform platform(board);
  platform.Boot();
  EXPECT_EQ(Byte(NvsArea(), 0xF1), 0) << "absent root port: left alone";
  EXPECT_EQ(Byte(NvsArea(), 0xEE), 0);
  EXPECT_EQ(Byte(NvsArea(), 0xF2), 2);
  EXPECT_EQ(Byte(NvsArea(), 0xEF), 0x48);
  EXPECT_EQ(UpdatePegEndpointNvs(1, 1), EFI_UNSUPPORTED);
}

// Command-register writes (16 bits at +4) to a function, in order.
std::vector<uint16_t> CommandWrites(sim::Platform& platform, sim::PciLocation location) {
  uint64_t address = 0xF8000000ULL + (uint64_t{location.bus} << 20) +
                     (uint64_t{location.device} << 15) + (uint64_t{location.function} << 12) + 4;
  std::vector<uint16_t> writes;
  for (const sim::Access& access : platform.machine().log()) {
    if (access.kind == sim::AccessKind::kMmioWrite && access.address == address) {
      writes.push_back(static_cast<uint16_t>(access.value));
    }
  }
  return writes;
}

TEST(PegVideoRom, SixtyFourKilobyteImageRunsBelow640K) {
  sim::Platform platform(SgModeBoard());
  platform.Boot();
  ASSERT_EQ(FarCalls(platform).size(), 1u);
  const sim::FarCallRecord& call = FarCalls(platform)[0];
  uint64_t buffer = uint64_t{call.segment} << 4;
  EXPECT_LE(buffer + 0x10000, 0xA0000u);
  EXPECT_EQ(buffer % 4096, 0u);
  EXPECT_EQ(call.offset, 0x0123) << "entered at the u16 at image offset 0x40";
  EXPECT_EQ(call.registers.H.AH, 1) << "the secondary bus of the SG root port";
  EFI_IA32_REGISTER_SET zero{};
  zero.H.AH = 1;
  EXPECT_EQ(std::memcmp(&call.registers, &zero, sizeof(zero)), 0) << "all else zero";
  EXPECT_FALSE(call.stack_given);
  EXPECT_EQ(call.stack_size, 0u);
  const std::vector<uint8_t>& rom = platform.machine().FindFunction(kSgEndpoint)->option_rom();
  ASSERT_EQ(rom.size(), 0x10000u);
  EXPECT_EQ(call.image, rom) << "the legacy BIOS was handed the whole image";
  EXPECT_TRUE(platform.dxe().Leaks().empty()) << "the 16 pages are released";
  // Decode and bus master: set on the root port, then the device; cleared in reverse.
  std::vector<uint16_t> root = CommandWrites(platform, {0, 1, 0});
  std::vector<uint16_t> device = CommandWrites(platform, kSgEndpoint);
  ASSERT_EQ(root.size(), 2u);
  ASSERT_EQ(device.size(), 2u);
  EXPECT_EQ(root[0] & 7, 7);
  EXPECT_EQ(device[0] & 7, 7);
  EXPECT_EQ(root[1] & 7, 0);
  EXPECT_EQ(device[1] & 7, 0);
  EXPECT_EQ(platform.machine().ConfigRead({0, 1, 0}, 4, 2) & 7, 0u);
  EXPECT_EQ(platform.machine().ConfigRead(kSgEndpoint, 4, 2) & 7, 0u);
}

TEST(PegVideoRom, CasesThatRunNoRom) {
  struct Case {
    const char* name;
    std::function<void(sim::Board*)> shape;
    bool command_bits_touched;
  };
  const Case cases[] = {
      {"image of 0x81 blocks",
       [](sim::Board* b) { b->graphics.option_roms[kSgEndpoint].image_blocks = 0x81; }, true},
      {"image longer than its ROM",
       [](sim::Board* b) { b->graphics.option_roms[kSgEndpoint].rom_size = 0x8000; }, true},
      {"no legacy BIOS", [](sim::Board* b) { b->graphics.legacy_bios = false; }, true},
      {"VbiosExecute clear",
       [](sim::Board* b) { b->policy.switchable_graphics.vbios_execute = false; }, false},
      {"VbiosSearch clear",
       [](sim::Board* b) { b->policy.switchable_graphics.vbios_search = false; }, false},
      {"no SwitchableGraphicsConfig",
       [](sim::Board* b) { b->policy.switchable_graphics.present = false; }, false},
      {"ROM of another vendor than the device",
       [](sim::Board* b) { b->graphics.option_roms[kSgEndpoint].vendor_id = 0x5AD0; }, false},
      {"ROM that is not a display controller's",
       [](sim::Board* b) { b->graphics.option_roms[kSgEndpoint].class_code = 0x020000; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Board board = SgModeBoard();
    c.shape(&board);
    sim::Platform platform(board);
    platform.Boot();
    EXPECT_TRUE(FarCalls(platform).empty());
    EXPECT_EQ(CommandWrites(platform, kSgEndpoint).size(), c.command_bits_touched ? 2u : 0u);
    EXPECT_EQ(platform.machine().ConfigRead(kSgEndpoint, 4, 2) & 7, 0u);
    EXPECT_TRUE(platform.dxe().Leaks().empty());
  }
}

TEST(PegVideoRom, MissingConfigBlockIsReported) {
  sim::Board board = SgModeBoard();
  board.policy.switchable_graphics.present = false;
  sim::Platform platform(board);
  StartDriver(platform);
  EXPECT_EQ(RunPegVideoRom(), EFI_NOT_FOUND);
  EXPECT_TRUE(LogHas("no SwitchableGraphicsConfig"));
}

TEST(SgEndOfDxe, WithoutAnSgRootPortItsFieldsStayZero) {
  sim::Board board = SgModeBoard();
  board.cpu.signature = 0x000D0672;  // not a PEG processor: the port comes from the chipset
  board.sa_data_hob.sg_root_port_number = 30;  // more than any chipset series has
  sim::Platform platform(board);
  platform.Boot();
  EXPECT_FALSE(SgRootPortPresent());
  EXPECT_EQ(Dword(NvsArea(), 0x12C), 0u);
  EXPECT_EQ(Byte(NvsArea(), 0x8A), 1);
  EXPECT_TRUE(FarCalls(platform).empty());
  EXPECT_EQ(RunPegVideoRom(), EFI_UNSUPPORTED);
}

}  // namespace
