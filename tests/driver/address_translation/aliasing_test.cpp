// No two inputs name one location: every DRAM coordinate the reverse direction accepts decodes
// back to itself, and a DIMM whose rows do not fit the row field translates nothing.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/address_translation/address_translation.h"
#include "host/memory/batch_decoder.h"
#include "tests/support/translation_settings.h"

namespace {

using at_test::Controls;
using at_test::Dimm;
using at_test::DimmDecodeOf;
using at_test::Population;

struct Coordinates {
  uint16_t channel = 0, dimm = 0, rank = 0, bank_group = 0, bank = 0;
  uint32_t row = 0;
  uint16_t column = 0;
};

std::string Show(const Coordinates& c) {
  return std::to_string(c.channel) + "," + std::to_string(c.dimm) + "," + std::to_string(c.rank) +
         "," + std::to_string(c.bank_group) + "," + std::to_string(c.bank) + "," +
         std::to_string(c.row) + "," + std::to_string(c.column);
}

bool Forward(const AddressDecodeRegisters& r, uint64_t address, Coordinates* c) {
  return TranslateSystemToDram(&kDecodeServices, address, r, &c->channel, &c->dimm, &c->rank,
                               &c->bank_group, &c->bank, &c->row, &c->column);
}

bool Reverse(const AddressDecodeRegisters& r, const Coordinates& c, uint64_t* address) {
  UINT64 out = 0;
  const bool ok = TranslateDramToSystem(&kDecodeServices, c.channel, c.dimm, c.rank, c.bank_group,
                                        c.bank, c.row, c.column, r, &out);
  *address = out;
  return ok;
}

// Registers with the remap window off and TOLUD at 0, so every memory address is its own
// system address.
AddressDecodeRegisters Flat(AddressDecodeRegisters r) {
  r.Tolud = 0;
  r.RemapBase = 0x7FFFF00000ULL;
  r.RemapLimit = 0;
  return r;
}

struct AliasCase {
  const char* name;
  AddressDecodeRegisters registers;
  uint16_t bank_groups;  // how many bank groups the DIMM in channel 0, slot 0 has
};

TEST(DramToSystem, EveryAcceptedCoordinateDecodesBackToItself) {
  Controls ri;
  ri.rank_interleave = true;
  Controls ri_ei = ri;
  ri_ei.enhanced_interleave = true;
  Controls high_order = ri_ei;
  high_order.high_order = true;
  high_order.high_order_bit = 2;
  const AliasCase cases[] = {
      // DDR4 x8: bank groups 0-3 and banks 0-3; bank 4-7 used to land on bank & 3.
      {"DDR4 x8", Flat(at_test::SettingA()), 4},
      {"DDR4 x8, two DIMMs", Flat(at_test::SettingD()), 4},
      // DDR4 x32 (configuration 26): one bank-group bit, where bank group 2 used to be taken.
      {"DDR4 x32", Flat(Population(kDdrTypeDdr4, DimmDecodeOf({2, 2}), 0, ri_ei, {})), 2},
      // Mixed widths: DIMM L (x16, dual rank) uses configuration 38 where the DIMMs alternate
      // and 28 above, both with one bank-group bit; DIMM S (x8) uses 39, with two.
      {"DDR4 x16 dual-rank beside x8",
       Flat(Population(kDdrTypeDdr4, DimmDecodeOf({2, 1, true}, {1, 0}), 0, ri_ei, {})), 2},
      // DIMM L (x32, dual rank) gets configuration 37 where the DIMMs alternate: one bank-group
      // bit and no rank bit (rank 1 used to be dropped onto rank 0's address).
      {"DDR4 x32 dual-rank beside x16",
       Flat(Population(kDdrTypeDdr4, DimmDecodeOf({2, 2, true}, {1, 1}), 0, ri_ei, {})), 2},
      {"DDR4 x16 high-order",
       Flat(Population(kDdrTypeDdr4, DimmDecodeOf({2, 1, true}), 0, high_order, {})), 2},
      {"DDR4 x8 high-order",
       Flat(Population(kDdrTypeDdr4, DimmDecodeOf({2, 0, true}), 0, high_order, {})), 4},
      // DDR3: the bank group is bank address bit 2; the high-order layout used to put bank
      // bit 2 on the same position.
      {"DDR3 x8", Flat(Population(kDdrTypeDdr3, DimmDecodeOf({1, 0}), 0, ri, {})), 2},
      {"DDR3 x8 high-order",
       Flat(Population(kDdrTypeDdr3, DimmDecodeOf({2, 0, true}), 0, high_order, {})), 2},
      {"LPDDR3 x32", Flat(Population(kDdrTypeLpddr3, DimmDecodeOf({1, 2}), 0, ri, {})), 2},
  };
  const uint32_t rows[] = {0, 1, 0x155, 0x1000, 0x3FFF, 0x7FFF, 0xFFFF, 0x10000, 0x1FFFF};
  const uint16_t columns[] = {0, 1, 9, 0x155, 0x3FF, 0x400, 0x7FF};
  for (const AliasCase& t : cases) {
    uint32_t accepted = 0;
    uint16_t bank_groups_seen = 0, banks_seen = 0;
    Coordinates c;
    for (c.channel = 0; c.channel < 2; ++c.channel)
      for (c.dimm = 0; c.dimm < 2; ++c.dimm)
        for (c.rank = 0; c.rank < 2; ++c.rank)
          for (c.bank_group = 0; c.bank_group < 5; ++c.bank_group)
            for (c.bank = 0; c.bank < 9; ++c.bank)
              for (uint32_t row : rows)
                for (uint16_t column : columns) {
                  c.row = row;
                  c.column = column;
                  uint64_t address = 0;
                  if (!Reverse(t.registers, c, &address)) {
                    continue;
                  }
                  ++accepted;
                  if (c.channel == 0 && c.dimm == 0) {
                    bank_groups_seen = std::max<uint16_t>(bank_groups_seen, c.bank_group + 1);
                    banks_seen = std::max<uint16_t>(banks_seen, c.bank + 1);
                  }
                  Coordinates back;
                  ASSERT_TRUE(Forward(t.registers, address, &back))
                      << t.name << ": " << Show(c) << " -> 0x" << std::hex << address;
                  ASSERT_EQ(Show(back), Show(c)) << t.name << ": 0x" << std::hex << address;
                }
    EXPECT_GT(accepted, 0u) << t.name;
    EXPECT_EQ(bank_groups_seen, t.bank_groups) << t.name;
    EXPECT_EQ(banks_seen, 4) << t.name << ": bank address bits 1:0";
  }
}

TEST(DimmRows, ADimmWhoseRowsDoNotFitTheRowFieldTranslatesNothing) {
  // Rows per rank = bytes per rank / bytes per row. A row spans 128 KB for DDR4 x8 and DDR3
  // high-density x8, 64 KB for the others; the row field holds 2^17 rows for DDR4, 2^16 for
  // DDR3 and 2^15 for the low-power types.
  struct Case {
    const char* name;
    uint32_t type;
    Dimm dimm;
    uint32_t rows;
    bool fits;
  };
  const Case cases[] = {
      {"DDR4 x8 16 GB single-rank", kDdrTypeDdr4, {16, 0}, 131072, true},
      {"DDR4 x8 17 GB single-rank", kDdrTypeDdr4, {17, 0}, 139264, false},
      {"DDR4 x8 24 GB single-rank", kDdrTypeDdr4, {24, 0}, 196608, false},
      {"DDR4 x8 12 GB single-rank", kDdrTypeDdr4, {12, 0}, 98304, true},
      {"DDR4 x8 32 GB dual-rank", kDdrTypeDdr4, {32, 0, true}, 131072, true},
      {"DDR4 x16 16 GB dual-rank", kDdrTypeDdr4, {16, 1, true}, 131072, true},
      {"DDR4 x16 32 GB dual-rank", kDdrTypeDdr4, {32, 1, true}, 262144, false},
      {"DDR3 x8 4 GB single-rank", kDdrTypeDdr3, {4, 0}, 65536, true},
      {"DDR3 x8 8 GB single-rank", kDdrTypeDdr3, {8, 0}, 131072, false},
      {"DDR3 high-density x8 8 GB single-rank", kDdrTypeDdr3, {8, 0, false, true}, 65536, true},
      {"LPDDR3 x32 2 GB single-rank", kDdrTypeLpddr3, {2, 2}, 32768, true},
      {"LPDDR3 x32 4 GB single-rank", kDdrTypeLpddr3, {4, 2}, 65536, false},
  };
  for (const Case& t : cases) {
    Controls ri;
    ri.rank_interleave = true;
    // Channel 0 holds the DIMM under test, channel 1 a small DIMM that always translates.
    const AddressDecodeRegisters r = Flat(
        Population(t.type, DimmDecodeOf(t.dimm), DimmDecodeOf({1, t.dimm.width_code}), ri, ri));
    const uint16_t width = DeviceWidthBits(t.dimm.width_code);
    EXPECT_EQ(DimmRowCount(t.type, t.dimm.gb << 24, t.dimm.dual_rank, t.dimm.high_density, width),
              t.rows)
        << t.name;
    EXPECT_EQ(t.rows <= RowFieldRowCount(t.type), t.fits) << t.name;

    Coordinates c;
    uint64_t address = 0;
    EXPECT_EQ(Reverse(r, c, &address), t.fits) << t.name;
    // Channel 0's first line, and beyond the 2 GB where the channels alternate, where only
    // channel 0 has memory, its next line and the last one.
    for (const uint64_t a : {uint64_t{0}, uint64_t{0x80000000}, uint64_t{r.Tom - 0x40}}) {
      EXPECT_EQ(Forward(r, a, &c), t.fits) << t.name << " 0x" << std::hex << a;
    }
    c = {};
    c.channel = 1;
    EXPECT_TRUE(Reverse(r, c, &address)) << t.name << ": the other channel still translates";
  }
}

TEST(SystemToDram, SeventeenGbDimmsNoLongerAlias) {
  // Both channels one 17 GB single-rank x8 DIMM: line 2^28 of the channel (0x800000000 in the
  // interleaved part) used to wrap onto row 0, giving the coordinates of 0x0.
  Controls ri;
  ri.rank_interleave = true;
  const uint32_t dimm = DimmDecodeOf({17, 0});
  const AddressDecodeRegisters r = Population(kDdrTypeDdr4, dimm, dimm, ri, ri);
  Coordinates c;
  EXPECT_FALSE(Forward(r, 0x0, &c));
  EXPECT_FALSE(Forward(r, 0x800000000, &c));
}

// Register settings the controller would never hold, found by fuzzing: a DIMM S larger than
// DIMM L (or no DIMM L at all), populations no map configuration is meant for (low-power memory
// with four ranks in a channel), a DIMM S whose rows reach past the region it shares with DIMM
// L, a remap window over low memory. The address built from these coordinates decoded to other
// coordinates (row 32768 came back as row 0, a DIMM S row as DIMM L's); such coordinates have
// no system address now, and the batch decoder of the --check sweep answers as the cores do.
TEST(DramToSystem, CoordinatesGetOnlyAnAddressThatDecodesBackToThem) {
  struct FuzzedCase {
    AddressDecodeRegisters registers;  // Tolud, RemapBase, RemapLimit, Tom, ChannelHash, ...
    Coordinates coordinates;
  };
  const FuzzedCase cases[] = {
      {{0x736F6D6B,
        0xF0000060D00001C7,
        0x47F000080,
        0x3003F4026,
        0x10001097,
        0x80010001,
        {0x60311010, 0x1000000},
        {0x3D4C01, 0x80000B7}},
       {0, 0, 0, 1, 0, 4224, 36}},
      {{0x6F6F6F63,
        0xF00000000000006F,
        0x900047F000080,
        0xAC007060006D0002,
        0x1000F2F2,
        0x8001,
        {0x110, 0x12110},
        {0x8F77C05, 0x24800}},
       {0, 0, 0, 0, 0, 32776, 0}},
      {{0x0,
        0x1000400008000,
        0x47FF00000,
        0x100290400000000,
        0x406000,
        0xD0A803,
        {0x110, 0x110},
        {0xFFFFFD08, 0x1}},
       {0, 0, 0, 0, 0, 32768, 0}},
      {{0x736F6D6B,
        0x60D00001C7,
        0xF54200000000,
        0x7B00005B40000002,
        0x10001097,
        0x8001,
        {0x2C000110, 0x4D010110},
        {0xB700, 0xFFAE0801}},
       {1, 0, 0, 0, 0, 9216, 0}},
      {{0x5000000,
        0x480008004000000,
        0xF0000000C2011000,
        0xFFA00000047F,
        0x60000,
        0x10004000,
        {0x10000037, 0x802D},
        {0xF845FF10, 0x501FAC2}},
       {0, 0, 0, 0, 0, 32768, 0}},
      {{0x6F6F6F6B,
        0xF00000000000006F,
        0xFDFFFF037F000080,
        0xAC005060006D0002,
        0x100021F2,
        0x8011,
        {0x110, 0x4D010110},
        {0x4800, 0x80C0801}},
       {1, 0, 0, 0, 0, 8192, 0}},
  };
  for (const FuzzedCase& t : cases) {
    const Coordinates& c = t.coordinates;
    uint64_t address = 0;
    EXPECT_FALSE(Reverse(t.registers, c, &address)) << Show(c) << " -> 0x" << std::hex << address;
    const sim::DramCoordinates in = {c.channel, c.dimm, c.rank,  c.bank_group,
                                     c.bank,    c.row,  c.column};
    for (auto instructions : {sim::BatchDecoder::BitInstructions::kBmi2,
                              sim::BatchDecoder::BitInstructions::kPortable}) {
      uint64_t batch_address = 0;
      EXPECT_FALSE(sim::BatchDecoder(t.registers, instructions).DramToSystem(in, &batch_address))
          << Show(c) << " -> 0x" << std::hex << batch_address;
    }
  }

  // A remap window over low memory, beside a DIMM S larger than DIMM L: memory address 0 lies
  // behind the window, but address 0 decodes (through the window, to memory at TOLUD) to the
  // same coordinates. Both decoders give that address.
  AddressDecodeRegisters window = {};
  window.Tolud = 0x80000000;
  window.RemapBase = 0xDFFF000000060100;
  window.RemapLimit = 0xFFFF0000000007FF;
  window.Tom = 0xFFFFFFFFFF;
  window.ChannelHash = 0x4B70000;
  window.InterChannelDecode = 0x40000000;
  window.IntraChannelDecode[0] = 0x100070;
  window.IntraChannelDecode[1] = 0x10000080;
  window.DimmDecode[0] = 0x20001;
  const Coordinates origin;
  uint64_t address = 1;
  ASSERT_TRUE(Reverse(window, origin, &address));
  EXPECT_EQ(address, 0u);
  Coordinates back;
  ASSERT_TRUE(Forward(window, address, &back));
  EXPECT_EQ(Show(back), Show(origin));
  for (auto instructions :
       {sim::BatchDecoder::BitInstructions::kBmi2, sim::BatchDecoder::BitInstructions::kPortable}) {
    uint64_t batch_address = 1;
    EXPECT_TRUE(sim::BatchDecoder(window, instructions).DramToSystem({}, &batch_address));
    EXPECT_EQ(batch_address, 0u);
  }
}

}  // namespace
