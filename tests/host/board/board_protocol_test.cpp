// A board's memory population reaches the installed protocol: the registers the platform builds
// from [memory] are the ones the protocol reads, and TOLUD has one source.
#include <gtest/gtest.h>

#include "driver/address_translation/address_translation_protocol.h"
#include "host/board/board_loader.h"
#include "host/board/memory_board.h"
#include "host/boot/platform.h"

namespace {

// Compares registers and not the two configurations, so the default board may word its population
// differently as long as the hardware values agree.
TEST(BoardMemory, DefaultBoardSpellsOutTheDefaultPopulation) {
  const sim::MemoryConfig built_in;
  sim::Board board = sim::DefaultBoard();
  const AddressDecodeRegisters from_file = sim::DecodeRegistersOf(board.memory);
  const AddressDecodeRegisters defaults = sim::DecodeRegistersOf(built_in);
  EXPECT_EQ(from_file.ChannelHash, defaults.ChannelHash);
  EXPECT_EQ(from_file.InterChannelDecode, defaults.InterChannelDecode);
  EXPECT_EQ(from_file.IntraChannelDecode[0], defaults.IntraChannelDecode[0]);
  EXPECT_EQ(from_file.DimmDecode[1], defaults.DimmDecode[1]);
  EXPECT_EQ(from_file.Tom, defaults.Tom);
}

TEST(BoardMemory, ProtocolTranslatesWithTheBoardsRegisters) {
  sim::Board board = sim::DefaultBoard();
  // Bit 0 is the lock bit and the address is 0x60000000, which is what the expected configuration
  // below uses.
  board.host_bridge.tolud = 0x60000001;  // a code-built board changes TOLUD in one place
  sim::Platform platform(board);
  platform.Boot();
  auto* protocol = static_cast<AddressTranslationProtocol*>(
      platform.dxe().FindProtocol(kAddressTranslationProtocolGuid));
  // A fatal check, because the loop below calls through this pointer.
  ASSERT_NE(protocol, nullptr);

  sim::MemoryConfig expected_config = board.memory;
  expected_config.tolud = 0x60000000;
  const AddressDecodeRegisters expected = sim::DecodeRegistersOf(expected_config);
  AddressDecodeRegisters read = {};
  ASSERT_EQ(ReadAddressDecodeRegisters(&read), EFI_SUCCESS);
  // The mask keeps bits 31:20, the 1 MB-aligned address, and drops the lock bit.
  EXPECT_EQ(read.Tolud & 0xFFF00000u, expected.Tolud);  // the register keeps its lock bit
  EXPECT_EQ(read.Tom, expected.Tom);
  EXPECT_EQ(read.DimmDecode[0], expected.DimmDecode[0]);

  // The addresses are zero, one in the middle, the last 64 bytes below TOLUD (0x60000000 - 0x40),
  // and one 64 bytes above 4 GB.
  for (UINT64 address : {0x0ULL, 0x12345678ULL, 0x5FFFFFC0ULL, 0x100000000ULL + 0x40ULL}) {
    DramAddress through_protocol = {};
    UINT16 channel = 0, dimm = 0, rank = 0, bank_group = 0, bank = 0, column = 0;
    UINT32 row = 0;
    // The reference result: the same address translated directly with the expected registers,
    // without going through the installed protocol.
    bool direct = TranslateSystemToDram(&kDecodeServices, address, expected, &channel, &dimm, &rank,
                                        &bank_group, &bank, &row, &column);
    EFI_STATUS status = protocol->SystemToDramAddress(address, &through_protocol);
    // Both paths must agree on failure too. An address that neither translates has no coordinates
    // to compare and is skipped.
    ASSERT_EQ(status == EFI_SUCCESS, direct) << std::hex << address;
    if (!direct) {
      continue;
    }
    EXPECT_EQ(through_protocol.Channel, channel) << std::hex << address;
    EXPECT_EQ(through_protocol.Rank, rank) << std::hex << address;
    EXPECT_EQ(through_protocol.Row, row) << std::hex << address;
    EXPECT_EQ(through_protocol.Column, column) << std::hex << address;
  }
}

}  // namespace
