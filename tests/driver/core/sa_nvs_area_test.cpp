// The SaNvsArea as the driver creates and fills it during start-up, on boards built in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "driver/core/driver_state.h"
#include "driver/core/sa_nvs_area.h"
#include "host/board/board_loader.h"
#include "host/boot/platform.h"

namespace {

// Offsets are in bytes from the start of the area. Reading by number instead of by structure
// member makes the tests check the layout itself.
uint8_t Byte(const SA_NVS_AREA* area, size_t offset) {
  return reinterpret_cast<const uint8_t*>(area)[offset];
}

// Copies the bytes out instead of dereferencing a uint32_t pointer, because some offsets used
// here, such as 0x0B6 and 0x0EA, are not multiples of 4.
uint32_t Dword(const SA_NVS_AREA* area, size_t offset) {
  uint32_t value;
  std::memcpy(&value, reinterpret_cast<const uint8_t*>(area) + offset, 4);
  return value;
}

uint16_t Word(const SA_NVS_AREA* area, size_t offset) {
  uint16_t value;
  std::memcpy(&value, reinterpret_cast<const uint8_t*>(area) + offset, 2);
  return value;
}

// A board whose every NVS source has a distinct value.
sim::Board DistinctBoard() {
  sim::Board board = sim::DefaultBoard();
  board.cpu.signature = 0x000C05A7;
  // 0x1E has bit 4 set above the four low bits. The area is expected to hold 0x0E at 0x0D8, so a
  // value copied without masking would show.
  board.cpu.msrs[0xE2] = 0x1E;
  board.host_bridge.device_enable = 0x19;
  // Only bits 2:0 are expected at offset 0x00D: 0xFD AND 7 is 5.
  board.mchbar.pkg_cstate_config_byte = 0xFD;
  board.mchbar.gfx_dma_remap_base = 0xFED90001;
  board.mchbar.default_dma_remap_base = 0xFED91001;
  board.sa_data_hob.igd_acpi_flags = 0x5A;
  board.sa_data_hob.dma_remap_disable = 0x01;
  board.sa_data_hob.peg_acpi_flags = {0x11, 0x22, 0x33};
  board.policy.graphics.backlight_control_mode = 0x29;
  board.policy.graphics.panel_type = 0x2B;
  board.policy.graphics.als_enable = 0x50;
  board.policy.graphics.display_pipe_count = 0x51;
  board.policy.graphics.panel_scaling = 0x53;
  board.policy.graphics.power_conservation_level = 0x54;
  // The two settings use different high digits and the port number as the low digit, so swapping
  // the settings or the ports gives a wrong byte. Port 1, for example, has LTR 0xA1 and OBFF 0xB1.
  for (int i = 0; i < 3; ++i) {
    board.policy.pcie.peg_power_mgmt[i].obff_enable = static_cast<uint8_t>(0xB0 + i);
    board.policy.pcie.peg_power_mgmt[i].ltr_enable = static_cast<uint8_t>(0xA0 + i);
  }
  return board;
}

// Runs the driver's entry point and hands back the area from the driver's global state. The entry
// status is dropped here, and the pointer is null when the area could not be allocated, so callers
// check it before reading.
const SA_NVS_AREA* BootAndGetArea(sim::Platform& platform) {
  platform.RunEntryPoint();
  return GetSaCoreState()->SaNvsAreaProtocol.Area;
}

TEST(SaNvsArea, FieldsComeFromTheirSources) {
  sim::Platform platform(DistinctBoard());
  const SA_NVS_AREA* area = BootAndGetArea(platform);
  ASSERT_NE(area, nullptr);
  struct Field {
    size_t offset;
    // Width in bytes. The loop below treats 1 and 2 specially and reads anything else as 4 bytes.
    int width;
    uint32_t expected;
  };
  // Most expected values repeat a number set in DistinctBoard. Some are derived: the remap bases
  // at 0x108 and 0x110 lose bit 0, and the byte at 0x0D8 is the low half of MSR 0xE2's 0x1E.
  const Field fields[] = {
      {0x004, 1, 0x54},
      {0x005, 1, 1},
      {0x006, 1, 0x2B},
      {0x007, 1, 0x50},
      {0x008, 1, 0x51},
      {0x00B, 1, 0x53},
      {0x00C, 1, 0},
      {0x00D, 1, 0xFD & 7},
      {0x00E, 1, 0},
      {0x080, 1, 100},
      {0x081, 1, 0x29},
      {0x086, 1, 0x5A},
      {0x087, 1, 0},
      {0x0B6, 4, 0xF8000000},
      // LtrEnable then ObffEnable per port: the reverse of their order in the policy record.
      {0x0C8, 1, 0xA0},
      {0x0C9, 1, 0xB0},
      {0x0CA, 1, 0xA1},
      {0x0CB, 1, 0xB1},
      {0x0CC, 1, 0xA2},
      {0x0CD, 1, 0xB2},
      {0x0D0, 2, 0x0846},
      {0x0D2, 2, 0x0846},
      {0x0D4, 1, 0x11},
      {0x0D5, 1, 0x22},
      {0x0D6, 1, 0x33},
      {0x0D8, 1, 0x0E},
      {0x0D9, 1, 0},
      {0x0EA, 4, 0x000C05A7},
      {0x107, 1, 1},
      {0x108, 4, 0xFED90000},
      {0x110, 4, 0xFED91000},
      {0x114, 2, 0x5AD0},
  };
  for (const Field& field : fields) {
    uint32_t value = field.width == 1   ? Byte(area, field.offset)
                     : field.width == 2 ? Word(area, field.offset)
                                        : Dword(area, field.offset);
    EXPECT_EQ(value, field.expected) << "offset 0x" << std::hex << field.offset;
  }
}

TEST(SaNvsArea, ProcessorSignatureIsUnalignedAndWhole) {
  sim::Board board = DistinctBoard();
  // Four different bytes make the order visible: stored little-endian from 0x0EA, they read 0x78,
  // 0x56, 0x34, 0x12. Offset 0x0EA is 2 modulo 4, so padding inserted to align the field would
  // move it.
  board.cpu.signature = 0x12345678;
  sim::Platform platform(board);
  const SA_NVS_AREA* area = BootAndGetArea(platform);
  ASSERT_NE(area, nullptr);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(area);
  EXPECT_EQ(bytes[0x0EA], 0x78);
  EXPECT_EQ(bytes[0x0EB], 0x56);
  EXPECT_EQ(bytes[0x0EC], 0x34);
  EXPECT_EQ(bytes[0x0ED], 0x12);
  // The bytes on either side must stay zero, which shows that the four-byte store neither starts
  // early nor runs over.
  EXPECT_EQ(bytes[0x0E9], 0);
  EXPECT_EQ(bytes[0x0EE], 0);
}

TEST(SaNvsArea, PackageCStateLimitKeepsOnlyTheLimitField) {
  sim::Board board = DistinctBoard();
  // 0x87 sets bit 7 as well as the limit; the expected 7 shows that the upper bit is dropped.
  board.cpu.msrs[0xE2] = 0x87;
  sim::Platform platform(board);
  EXPECT_EQ(Byte(BootAndGetArea(platform), 0x0D8), 7);
}

TEST(SaNvsArea, WithoutSaDataHobItsFieldsStayZero) {
  sim::Board board = DistinctBoard();
  board.sa_data_hob.present = false;
  sim::Platform platform(board);
  const SA_NVS_AREA* area = BootAndGetArea(platform);
  ASSERT_NE(area, nullptr);
  // These offsets take their values from the HOB: the IGD flags, the three PEG flags and the
  // remap-disable byte. DistinctBoard gives each a nonzero value, so a zero here comes from the
  // missing HOB and not from the board.
  for (size_t offset : {0x086, 0x0D4, 0x0D5, 0x0D6, 0x107}) {
    EXPECT_EQ(Byte(area, offset), 0) << "offset 0x" << std::hex << offset;
  }
  // The processor signature, the window base and the policy byte have other sources, so they must
  // survive the loss of the HOB.
  EXPECT_EQ(Dword(area, 0x0EA), 0x000C05A7u);
  EXPECT_EQ(Dword(area, 0x0B6), 0xF8000000u);
  EXPECT_EQ(Byte(area, 0x004), 0x54);
  EXPECT_EQ(GetSaCoreState()->InterruptRemapSupport, 0);
}

TEST(SaNvsArea, IgdAbsent) {
  sim::Board board = DistinctBoard();
  // 0x09 differs from DistinctBoard's 0x19 in bit 4 alone, so the other enable bits stay as they
  // were.
  board.host_bridge.device_enable = 0x09;  // IGD disabled
  // The function is also taken off the bus, so that the register and the bus agree. remove_if only
  // moves the kept entries to the front; the outer erase cuts off the leftover tail.
  board.pci.erase(std::remove_if(board.pci.begin(), board.pci.end(),
                                 [](const sim::PciFunctionSpec& f) {
                                   return f.location == sim::PciLocation{0, 2, 0};
                                 }),
                  board.pci.end());
  sim::Platform platform(board);
  const SA_NVS_AREA* area = BootAndGetArea(platform);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(Byte(area, 0x005), 0);
  // A configuration read from a PCI function that does not exist returns all ones, so the vendor
  // ID field holds 0xFFFF and not zero.
  EXPECT_EQ(Word(area, 0x114), 0xFFFF);
}

TEST(SaNvsArea, AreaIsAcpiNvsBelow4GbAndPublished) {
  sim::Platform platform(DistinctBoard());
  const SA_NVS_AREA* area = BootAndGetArea(platform);
  ASSERT_NE(area, nullptr);
  // The size is added so that the end of the area, not just its start, is shown to be below 4 GB.
  EXPECT_LT(reinterpret_cast<uintptr_t>(area) + sizeof(SA_NVS_AREA), 0x100000000ULL);
  // Without this flag the loop would pass silently if no allocation record matched the area's
  // address.
  bool found = false;
  for (const sim::AllocationRecord& record : platform.dxe().allocations()) {
    if (record.address == reinterpret_cast<uintptr_t>(area)) {
      found = true;
      EXPECT_EQ(record.type, EfiACPIMemoryNVS);
      EXPECT_FALSE(record.freed);
    }
  }
  EXPECT_TRUE(found);
  auto* protocol =
      static_cast<SA_NVS_AREA_PROTOCOL*>(platform.dxe().FindProtocol(kSaNvsAreaProtocolGuid));
  ASSERT_NE(protocol, nullptr);
  EXPECT_EQ(protocol->Area, area);
  // Installed on the driver's own image handle.
  for (const sim::ProtocolRecord& record : platform.dxe().protocols()) {
    // EFI_GUID is a plain C structure without an equality operator, hence the byte comparison. The
    // non-null protocol checked above ensures that there is an installation to find.
    if (std::memcmp(&record.guid, &kSaNvsAreaProtocolGuid, sizeof(EFI_GUID)) == 0) {
      EXPECT_EQ(record.handle, platform.dxe().image_handle());
    }
  }
  EXPECT_TRUE(platform.dxe().Leaks().empty());
}

TEST(SaNvsArea, MissingInputsLeaveTheirFieldsZero) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(sim::Board&);
    std::vector<size_t> zero_offsets;
    // Offsets that must still be nonzero, showing that one missing input does not stop the filling
    // of the others. Each has to be a byte that DistinctBoard makes nonzero. That is why 0x10B is
    // used for the remap base: it is the top byte, 0xFE, of 0xFED90000, whose two lowest bytes are
    // zero.
    std::vector<size_t> set_offsets;
  };
  const Case cases[] = {
      {"no SaPolicy",
       [](sim::Board& b) { b.policy.present = false; },
       {0x004, 0x006, 0x081, 0x0C8, 0x0C9},
       {0x005, 0x080, 0x0D8, 0x10B}},
      {"no GraphicsConfig",
       [](sim::Board& b) { b.policy.graphics.present = false; },
       {0x004, 0x006, 0x007, 0x008, 0x00B, 0x081},
       {0x0C8, 0x080, 0x005}},
      {"no PcieConfig",
       [](sim::Board& b) { b.policy.pcie.present = false; },
       {0x0C8, 0x0C9, 0x0CA, 0x0CB, 0x0CC, 0x0CD},
       {0x004, 0x081, 0x0D0}},
  };
  for (const Case& c : cases) {
    sim::Board board = DistinctBoard();
    c.change(board);
    sim::Platform platform(board);
    platform.RunEntryPoint();
    // A missing policy or configuration block is not an error for the entry point; it leaves zeros
    // and still reports success.
    EXPECT_EQ(platform.entry_status(), EFI_SUCCESS) << c.name;
    const SA_NVS_AREA* area = GetSaCoreState()->SaNvsAreaProtocol.Area;
    ASSERT_NE(area, nullptr) << c.name;
    for (size_t offset : c.zero_offsets) {
      EXPECT_EQ(Byte(area, offset), 0) << c.name << " offset 0x" << std::hex << offset;
    }
    for (size_t offset : c.set_offsets) {
      EXPECT_NE(Byte(area, offset), 0) << c.name << " offset 0x" << std::hex << offset;
    }
  }
}

TEST(SaNvsArea, UnprogrammedMchBarIsNotRead) {
  sim::Board board = DistinctBoard();
  // With a base of 0, a register read at base plus offset would land in low memory. The fields
  // that depend on those registers must therefore stay zero, and the access log below confirms
  // that no such read was made.
  board.host_bridge.mchbar = 0;
  sim::Platform platform(board);
  const SA_NVS_AREA* area = BootAndGetArea(platform);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(Byte(area, 0x00D), 0);
  EXPECT_EQ(Dword(area, 0x108), 0u);
  EXPECT_EQ(Dword(area, 0x110), 0u);
  // None of the driver's start-up reads went to low memory addresses.
  for (const sim::Access& access : platform.machine().log()) {
    if (access.kind == sim::AccessKind::kMmioRead) {
      // The limit is 1 MB. Only memory-mapped reads are examined; other kinds of access in the log
      // are ignored.
      EXPECT_GE(access.address, 0x100000u) << std::hex << access.address;
    }
  }
}

TEST(SaNvsArea, AllocationFailureSkipsTheAreaAndStillSucceeds) {
  sim::Platform platform(DistinctBoard());
  platform.dxe().faults().fail_allocation_after = 1;  // the area is the driver's first allocation
  EXPECT_EQ(platform.RunEntryPoint(), EFI_SUCCESS);
  EXPECT_EQ(GetSaCoreState()->SaNvsAreaProtocol.Area, nullptr);
  // The protocol's job is to hand out the area's address, so without an area it must not be
  // installed.
  EXPECT_FALSE(platform.dxe().HasProtocol(kSaNvsAreaProtocolGuid));
  // The register block's base is still known for the later steps.
  EXPECT_EQ(GetSaCoreState()->MchBarBase, 0xFED10000u);
}

}  // namespace
