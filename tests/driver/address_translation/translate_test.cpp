// The two translation cores on the reference settings and their edges.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/address_translation/address_translation.h"
#include "driver/address_translation/address_translation_protocol.h"
#include "tests/support/translation_settings.h"

namespace {

using at_test::SettingA;
using at_test::SettingB;
using at_test::SettingC;
using at_test::SettingD;

struct Coords {
  uint16_t channel = 0, dimm = 0, rank = 0, bank_group = 0, bank = 0;
  uint32_t row = 0;
  uint16_t column = 0;
  bool operator==(const Coords& o) const {
    return channel == o.channel && dimm == o.dimm && rank == o.rank && bank_group == o.bank_group &&
           bank == o.bank && row == o.row && column == o.column;
  }
};

std::string Show(const Coords& c) {
  return "ch " + std::to_string(c.channel) + " dimm " + std::to_string(c.dimm) + " rank " +
         std::to_string(c.rank) + " bg " + std::to_string(c.bank_group) + " bank " +
         std::to_string(c.bank) + " row " + std::to_string(c.row) + " col " +
         std::to_string(c.column);
}

bool Forward(const AddressDecodeRegisters& r, uint64_t a, Coords* c) {
  return TranslateSystemToDram(&kDecodeServices, a, r, &c->channel, &c->dimm, &c->rank,
                               &c->bank_group, &c->bank, &c->row, &c->column);
}

bool Reverse(const AddressDecodeRegisters& r, const Coords& c, uint64_t* a) {
  UINT64 out = *a;
  const bool ok = TranslateDramToSystem(&kDecodeServices, c.channel, c.dimm, c.rank, c.bank_group,
                                        c.bank, c.row, c.column, r, &out);
  *a = out;
  return ok;
}

Coords C(uint16_t ch, uint16_t dimm, uint16_t rank, uint16_t bg, uint16_t bank, uint32_t row,
         uint16_t col) {
  Coords c;
  c.channel = ch;
  c.dimm = dimm;
  c.rank = rank;
  c.bank_group = bg;
  c.bank = bank;
  c.row = row;
  c.column = col;
  return c;
}

struct ForwardCase {
  const char* setting;
  AddressDecodeRegisters registers;
  uint64_t address;
  bool ok;
  Coords expected;
};

TEST(SystemToDram, ReferenceSettings) {
  const std::vector<ForwardCase> cases = {
      {"A", SettingA(), 0x0, true, C(0, 0, 0, 0, 0, 0, 0)},
      {"A", SettingA(), 0x40, true, C(1, 0, 0, 0, 0, 0, 0)},
      {"A", SettingA(), 0x80, true, C(0, 0, 0, 1, 0, 0, 0)},
      {"A", SettingA(), 0x1000, true, C(0, 0, 0, 0, 0, 0, 128)},
      {"A", SettingA(), 0x8000, true, C(0, 0, 0, 2, 0, 0, 0)},
      {"A", SettingA(), 0x10000, true, C(0, 0, 0, 0, 1, 0, 0)},
      {"A", SettingA(), 0x12345678, true, C(1, 0, 0, 0, 0, 1165, 695)},
      {"A", SettingA(), 0x400000000, true, C(0, 0, 0, 0, 0, 8192, 0)},
      {"A", SettingA(), 0x47FFFFFC0, true, C(1, 0, 0, 3, 3, 16383, 1016)},
      {"A", SettingA(), 0x3FFFFFFC0, true, C(1, 0, 0, 3, 3, 65535, 1016)},
      {"A", SettingA(), 0x90000000, false, {}},
      {"A", SettingA(), 0x480000000, false, {}},
      {"B", SettingB(), 0x1000, true, C(1, 0, 0, 0, 0, 0, 128)},
      {"B", SettingB(), 0x1040, true, C(0, 0, 0, 0, 0, 0, 128)},
      {"C", SettingC(), 0x40, true, C(0, 0, 0, 1, 0, 0, 0)},
      {"C", SettingC(), 0x200000000, true, C(1, 0, 0, 0, 0, 0, 0)},
      {"C", SettingC(), 0x3FFFFFFC0, true, C(1, 0, 0, 3, 3, 65535, 1016)},
      {"D", SettingD(), 0x20000, true, C(0, 0, 0, 0, 2, 0, 0)},
      {"D", SettingD(), 0x40000, true, C(0, 1, 0, 0, 0, 0, 0)},
      {"D", SettingD(), 0x80000, true, C(0, 0, 0, 0, 0, 1, 0)},
  };
  for (const ForwardCase& t : cases) {
    Coords got;
    const bool ok = Forward(t.registers, t.address, &got);
    EXPECT_EQ(ok, t.ok) << t.setting << " 0x" << std::hex << t.address;
    if (ok && t.ok) {
      EXPECT_EQ(got, t.expected) << t.setting << " 0x" << std::hex << t.address << ": "
                                 << Show(got);
    }
  }
}

struct ReverseCase {
  const char* setting;
  AddressDecodeRegisters registers;
  Coords input;
  bool ok;
  uint64_t expected;
};

TEST(DramToSystem, ReferenceSettings) {
  const std::vector<ReverseCase> cases = {
      {"A", SettingA(), C(0, 0, 0, 0, 0, 0, 0), true, 0x0},
      {"A", SettingA(), C(1, 0, 0, 0, 0, 0, 0), true, 0x40},
      {"A", SettingA(), C(0, 0, 0, 1, 0, 0, 0), true, 0x80},
      {"A", SettingA(), C(0, 0, 0, 2, 0, 0, 0), true, 0x8000},
      {"A", SettingA(), C(0, 0, 0, 0, 1, 0, 0), true, 0x10000},
      {"A", SettingA(), C(0, 0, 0, 0, 0, 0, 128), true, 0x1000},
      {"A", SettingA(), C(1, 0, 0, 0, 0, 1165, 695), true, 0x12345678},
      {"A", SettingA(), C(0, 0, 0, 0, 0, 8192, 0), true, 0x400000000},
      {"A", SettingA(), C(1, 0, 0, 3, 3, 16383, 1016), true, 0x47FFFFFC0},
      {"A", SettingA(), C(1, 0, 0, 3, 3, 65535, 1016), true, 0x3FFFFFFC0},
      // Bank address bits 1:0 only: bank 4 would alias bank 0.
      {"A", SettingA(), C(0, 0, 0, 0, 4, 0, 0), false, 0},
      {"A", SettingA(), C(0, 0, 1, 0, 0, 0, 0), false, 0},
      {"A", SettingA(), C(0, 0, 0, 4, 0, 0, 0), false, 0},
      {"A", SettingA(), C(0, 0, 0, 0, 8, 0, 0), false, 0},
      {"A", SettingA(), C(0, 0, 0, 0, 0, 0, 1024), false, 0},
      {"A", SettingA(), C(0, 0, 0, 0, 0, 65536, 0), false, 0},
      {"A", SettingA(), C(2, 0, 0, 0, 0, 0, 0), false, 0},
      {"A", SettingA(), C(0, 1, 0, 0, 0, 0, 0), false, 0},
      {"B", SettingB(), C(1, 0, 0, 0, 0, 0, 128), true, 0x1000},
      {"B", SettingB(), C(0, 0, 0, 0, 0, 0, 128), true, 0x1040},
      {"C", SettingC(), C(0, 0, 0, 1, 0, 0, 0), true, 0x40},
      {"C", SettingC(), C(1, 0, 0, 0, 0, 0, 0), true, 0x200000000},
      {"D", SettingD(), C(0, 0, 0, 0, 2, 0, 0), true, 0x20000},
      {"D", SettingD(), C(0, 1, 0, 0, 0, 0, 0), true, 0x40000},
      {"D", SettingD(), C(0, 0, 0, 0, 0, 1, 0), true, 0x80000},
  };
  for (const ReverseCase& t : cases) {
    const uint64_t kUntouched = 0xDEADBEEFCAFEULL;
    uint64_t got = kUntouched;
    const bool ok = Reverse(t.registers, t.input, &got);
    EXPECT_EQ(ok, t.ok) << t.setting << " " << Show(t.input);
    if (t.ok) {
      EXPECT_EQ(got, t.expected) << t.setting << " " << Show(t.input);
    } else {
      EXPECT_EQ(got, kUntouched) << "an input check leaves the output alone: " << Show(t.input);
    }
  }
}

TEST(DramToSystem, MemoryAddressAtTomFailsAndLeavesTheAddress) {
  // Stacked setting: channel 1 above the 8 GB boundary, its last row reaching Tom exactly
  // when Tom is lowered to the start of that row.
  AddressDecodeRegisters r = SettingC();
  r.Tom = 0x300000000;  // 12 GB
  uint64_t out = 0;
  // Channel 1, row 0x8000 lies at 8 GB + 4 GB.
  Coords c = C(1, 0, 0, 0, 0, 0x8000, 0);
  EXPECT_FALSE(Reverse(r, c, &out));
  EXPECT_EQ(out, 0x300000000u);
}

TEST(SystemToDram, InactiveRemapWindowHasNoHole) {
  AddressDecodeRegisters r = SettingA();
  r.RemapLimit = 0x3FF00000;  // below the base: window off
  Coords c;
  ASSERT_TRUE(Forward(r, 0x90000000, &c));
  uint64_t back = 0;
  ASSERT_TRUE(Reverse(r, c, &back));
  EXPECT_EQ(back, 0x90000000u);
}

TEST(SystemToDram, HashLsbMovesLineBitZeroIntoTheRemovedBit) {
  // Hash on line bit L alone: the channel is line bit L, and line bit 0 takes its place.
  struct Case {
    uint32_t lsb;
    uint64_t address;
    uint16_t channel;
    uint16_t bank_group;  // line bit 0 of the channel line is bank-group bit 0 (position 6)
    uint16_t column;
  };
  const Case cases[] = {
      {1, 0x40, 0, 1, 0},  // line 1: bit 1 clear -> channel 0; bit 0 moves to bit 0 after the shift
      {1, 0x80, 1, 0, 0},  // line 2: bit 1 set -> channel 1; channel line 0
      {1, 0xC0, 1, 1, 0},  // line 3
      {2, 0x40, 0, 0, 8},  // line 1: bit 0 moves to bit 2, i.e. channel-line bit 1 (column 3)
      {2, 0x100, 1, 0, 0}, {3, 0x40, 0, 0, 16}, {3, 0x80, 0, 1, 0},
  };
  for (const Case& t : cases) {
    AddressDecodeRegisters r = SettingA();
    r.ChannelHash = (1u << 28) | (t.lsb << 24);
    Coords c;
    ASSERT_TRUE(Forward(r, t.address, &c));
    EXPECT_EQ(c.channel, t.channel) << "lsb " << t.lsb << " 0x" << std::hex << t.address;
    EXPECT_EQ(c.bank_group, t.bank_group) << "lsb " << t.lsb << " 0x" << std::hex << t.address;
    EXPECT_EQ(c.column, t.column) << "lsb " << t.lsb << " 0x" << std::hex << t.address;
    uint64_t back = 0;
    ASSERT_TRUE(Reverse(r, c, &back));
    EXPECT_EQ(back, t.address);
  }
}

TEST(SystemToDram, DualRankWithoutRankInterleaveUsesTheTopBit) {
  // DDR3 x8, one channel, one dual-rank DIMM, no interleaving of any kind.
  struct Case {
    uint32_t gb;
    bool decodes;
    uint32_t rank_bit;
  };
  const Case cases[] = {{1, false, 0}, {2, true, 30}, {3, false, 0}, {4, true, 31}, {8, true, 32}};
  for (const Case& t : cases) {
    AddressDecodeRegisters r =
        at_test::Population(kDdrTypeDdr3, at_test::DimmDecodeOf({t.gb, 0, true}), 0, {}, {});
    r.RemapBase = 0x7FFFF00000ULL;
    r.RemapLimit = 0;
    r.Tolud = 0;
    Coords low, high;
    const uint64_t below = t.decodes ? (1ULL << t.rank_bit) - 0x40 : 0x40;
    EXPECT_EQ(Forward(r, below, &low), t.decodes) << t.gb << " GB";
    if (!t.decodes) {
      uint64_t out = 0;
      EXPECT_FALSE(Reverse(r, C(0, 0, 1, 0, 0, 0, 0), &out)) << t.gb << " GB";
      continue;
    }
    ASSERT_TRUE(Forward(r, 1ULL << t.rank_bit, &high));
    EXPECT_EQ(low.rank, 0);
    EXPECT_EQ(high.rank, 1);
    EXPECT_EQ(high.row, 0u);
    uint64_t back = 0;
    ASSERT_TRUE(Reverse(r, high, &back));
    EXPECT_EQ(back, 1ULL << t.rank_bit);
  }
}

TEST(SystemToDram, ThreeQuarterDensityRejectsRowsWithBits14And13) {
  // Low-power, both channels one 2 GB single-rank x32 DIMM (configuration 48: row from
  // DIMM-address bit 16), Tom at three quarters of the 4 GB. Every address lies in the part
  // where the channels alternate, which is not compared with Tom.
  const uint32_t dimm = at_test::DimmDecodeOf({2, 2, false});
  AddressDecodeRegisters r = at_test::Population(kDdrTypeLpddr3, dimm, dimm, {}, {});
  r.Tom = 3ULL << 30;
  r.Tolud = 0;
  r.RemapBase = 0x7FFFF00000ULL;
  r.RemapLimit = 0;
  const uint32_t rows[] = {0x0000, 0x1FFF, 0x2000, 0x4000, 0x5FFF, 0x6000, 0x6001, 0x7FFF};
  for (uint32_t row : rows) {
    const bool excluded = (row & 0x6000) == 0x6000;
    Coords c;
    const uint64_t address = static_cast<uint64_t>(row) << 17;  // channel 0
    const bool ok = Forward(r, address, &c);
    EXPECT_EQ(ok, !excluded) << std::hex << row;
    if (ok) {
      EXPECT_EQ(c.row, row);
    }
    const uint64_t kUntouched = 1;
    uint64_t back = kUntouched;
    EXPECT_EQ(Reverse(r, C(0, 0, 0, 0, 0, row, 0), &back), !excluded) << std::hex << row;
    EXPECT_EQ(back, excluded ? kUntouched : address) << std::hex << row;
  }
  // With Tom at the full size the flag is off and every row exists.
  r.Tom = 4ULL << 30;
  Coords c;
  EXPECT_TRUE(Forward(r, 0x6000ULL << 17, &c));
}

TEST(DramToSystem, EnhancedInterleaveRankFollowsItsPartner) {
  // DDR4 x8 dual-rank, rank interleave with XOR partners: configuration 22 puts the rank on
  // DIMM-address bit 15 with partner 19 (row bit 1).
  AddressDecodeRegisters r =
      at_test::Population(kDdrTypeDdr4, at_test::DimmDecodeOf({8, 0, true}), 0, {true, true}, {});
  uint64_t rank0 = 0, rank1 = 0;
  ASSERT_TRUE(Reverse(r, C(0, 0, 0, 0, 0, 2, 0), &rank0));
  ASSERT_TRUE(Reverse(r, C(0, 0, 1, 0, 0, 2, 0), &rank1));
  EXPECT_NE(rank0 & (1u << 15), 0u) << "rank 0 sets the rank position when the partner is 1";
  EXPECT_EQ(rank1 & (1u << 15), 0u) << "rank 1 leaves it clear";
}

TEST(DramToSystem, StackedChannelLargerThanTheBoundaryContinuesAboveIt) {
  // Stacked, boundary 4 GB, channel 1 (above the boundary) holds 8 GB.
  const uint32_t dimm = at_test::DimmDecodeOf({8, 0});
  AddressDecodeRegisters r =
      at_test::Population(kDdrTypeDdr4, dimm, dimm, {true}, {true}, 0, (1u << 8) | (2u << 24));
  // Row 0x8000 is line 4 GB of the channel (configuration 20: row from DIMM-address bit 17).
  uint64_t out = 0;
  ASSERT_TRUE(Reverse(r, C(1, 0, 0, 0, 0, 0x8000, 0), &out));
  EXPECT_EQ(out, 0x200000000ULL);  // boundary + 4 GB
  Coords c;
  ASSERT_TRUE(Forward(r, 0x200000000ULL, &c));
  EXPECT_EQ(c, C(1, 0, 0, 0, 0, 0x8000, 0));
}

TEST(SystemToDram, HighOrderRankLayouts) {
  // One dual-rank DIMM alone in channel 0 with high-order rank interleaving on bit 20 + 1 and
  // no XOR partners: each DIMM-address bit below lands in exactly one coordinate.
  struct Case {
    const char* layout;
    uint32_t type;
    at_test::Dimm dimm;
    uint32_t bit;
    Coords expected;
  };
  const at_test::Dimm ddr3{2, 0, true}, ddr3_hd{16, 0, true, true}, ddr4_x8{2, 0, true},
      ddr4_x16{2, 1, true};
  const Case cases[] = {
      {"DDR3", kDdrTypeDdr3, ddr3, 13, C(0, 0, 0, 0, 1, 0, 0)},
      {"DDR3", kDdrTypeDdr3, ddr3, 15, C(0, 0, 0, 1, 0, 0, 0)},
      {"DDR3", kDdrTypeDdr3, ddr3, 16, C(0, 0, 0, 0, 0, 1, 0)},
      {"DDR3", kDdrTypeDdr3, ddr3, 21, C(0, 0, 1, 0, 0, 0, 0)},
      {"DDR3", kDdrTypeDdr3, ddr3, 22, C(0, 0, 0, 0, 0, 32, 0)},
      {"DDR3 high-density x8", kDdrTypeDdr3, ddr3_hd, 13, C(0, 0, 0, 0, 0, 0, 1024)},
      {"DDR3 high-density x8", kDdrTypeDdr3, ddr3_hd, 14, C(0, 0, 0, 0, 1, 0, 0)},
      {"DDR3 high-density x8", kDdrTypeDdr3, ddr3_hd, 16, C(0, 0, 0, 1, 0, 0, 0)},
      {"DDR3 high-density x8", kDdrTypeDdr3, ddr3_hd, 17, C(0, 0, 0, 0, 0, 1, 0)},
      {"DDR3 high-density x8", kDdrTypeDdr3, ddr3_hd, 21, C(0, 0, 1, 0, 0, 0, 0)},
      {"DDR4 x8", kDdrTypeDdr4, ddr4_x8, 6, C(0, 0, 0, 1, 0, 0, 0)},
      {"DDR4 x8", kDdrTypeDdr4, ddr4_x8, 14, C(0, 0, 0, 2, 0, 0, 0)},
      {"DDR4 x8", kDdrTypeDdr4, ddr4_x8, 15, C(0, 0, 0, 0, 1, 0, 0)},
      {"DDR4 x8", kDdrTypeDdr4, ddr4_x8, 16, C(0, 0, 0, 0, 2, 0, 0)},
      {"DDR4 x8", kDdrTypeDdr4, ddr4_x8, 17, C(0, 0, 0, 0, 0, 1, 0)},
      {"DDR4 x8", kDdrTypeDdr4, ddr4_x8, 21, C(0, 0, 1, 0, 0, 0, 0)},
      {"DDR4 x8", kDdrTypeDdr4, ddr4_x8, 22, C(0, 0, 0, 0, 0, 16, 0)},
      {"DDR4 x16", kDdrTypeDdr4, ddr4_x16, 6, C(0, 0, 0, 1, 0, 0, 0)},
      {"DDR4 x16", kDdrTypeDdr4, ddr4_x16, 14, C(0, 0, 0, 0, 1, 0, 0)},
      {"DDR4 x16", kDdrTypeDdr4, ddr4_x16, 15, C(0, 0, 0, 0, 2, 0, 0)},
      {"DDR4 x16", kDdrTypeDdr4, ddr4_x16, 16, C(0, 0, 0, 0, 0, 1, 0)},
      {"DDR4 x16", kDdrTypeDdr4, ddr4_x16, 21, C(0, 0, 1, 0, 0, 0, 0)},
  };
  for (const Case& t : cases) {
    at_test::Controls controls;
    controls.high_order = true;
    controls.high_order_bit = 1;
    AddressDecodeRegisters r =
        at_test::Population(t.type, at_test::DimmDecodeOf(t.dimm), 0, controls, {});
    r.Tolud = 0;
    r.RemapBase = 0x7FFFF00000ULL;
    r.RemapLimit = 0;
    Coords c;
    ASSERT_TRUE(Forward(r, 1ULL << t.bit, &c)) << t.layout << " bit " << t.bit;
    EXPECT_EQ(c, t.expected) << t.layout << " bit " << t.bit << ": " << Show(c);
    uint64_t back = 0;
    ASSERT_TRUE(Reverse(r, c, &back)) << t.layout << " bit " << t.bit;
    EXPECT_EQ(back, 1ULL << t.bit) << t.layout;
  }
}

TEST(SystemToDram, NonPowerOfTwoDimmKeepsEveryRowBit) {
  // DDR4 x8 3 GB single-rank: 24576 rows. Row 0x2000 lies above row 0x1FFF, not on row 0.
  AddressDecodeRegisters r =
      at_test::Population(kDdrTypeDdr4, at_test::DimmDecodeOf({3, 0}), 0, {true}, {});
  r.Tolud = 0;
  r.RemapBase = 0x7FFFF00000ULL;
  r.RemapLimit = 0;
  Coords c;
  ASSERT_TRUE(Forward(r, 0x2000ULL << 17, &c));  // configuration 20: row from bit 17
  EXPECT_EQ(c.row, 0x2000u);
  uint64_t out = 0;
  EXPECT_FALSE(Reverse(r, C(0, 0, 0, 0, 0, 0x6000, 0), &out)) << "row 24576 does not exist";
  EXPECT_TRUE(Reverse(r, C(0, 0, 0, 0, 0, 0x5FFF, 0), &out));
}

// The services keep what they derive from a setting for the next call: a call after any one
// register changed must answer as a call that derives everything afresh.
struct RegisterChange {
  const char* name;
  void (*apply)(AddressDecodeRegisters*);
};

TEST(Translation, EachRegisterChangeIsSeenByTheNextCall) {
  const std::vector<RegisterChange> changes = {
      {"Tolud", [](AddressDecodeRegisters* r) { r->Tolud = 0x40000000; }},
      {"RemapBase", [](AddressDecodeRegisters* r) { r->RemapBase = 0x440000000; }},
      {"RemapLimit", [](AddressDecodeRegisters* r) { r->RemapLimit = 0; }},
      {"Tom", [](AddressDecodeRegisters* r) { r->Tom = 0x200000000; }},
      {"ChannelHash", [](AddressDecodeRegisters* r) { r->ChannelHash = 0x10001040; }},
      {"InterChannelDecode", [](AddressDecodeRegisters* r) { r->InterChannelDecode = 0x03008100; }},
      {"IntraChannelDecode0", [](AddressDecodeRegisters* r) { r->IntraChannelDecode[0] = 0x11; }},
      {"IntraChannelDecode1", [](AddressDecodeRegisters* r) { r->IntraChannelDecode[1] = 0x11; }},
      {"DimmDecode0", [](AddressDecodeRegisters* r) { r->DimmDecode[0] = 0x4; }},
      {"DimmDecode1", [](AddressDecodeRegisters* r) { r->DimmDecode[1] = 0x4; }},
  };
  std::vector<uint64_t> addresses;
  for (uint64_t i = 0; i < 256; ++i) {
    addresses.push_back((i * 0x4C3A5E1C8ULL + 0x48) % 0x480000000ULL);
  }
  const AddressDecodeRegisters before = SettingA();
  for (const RegisterChange& change : changes) {
    AddressDecodeRegisters after = before;
    change.apply(&after);
    int answers_differ = 0;
    for (uint64_t address : addresses) {
      Coords fresh, old, seen;
      ResetAddressTranslationState();
      const bool fresh_ok = Forward(after, address, &fresh);
      ResetAddressTranslationState();
      const bool old_ok = Forward(before, address, &old);
      answers_differ += fresh_ok != old_ok || !(fresh == old);
      // The cache now holds the setting before the change.
      EXPECT_EQ(Forward(after, address, &seen), fresh_ok) << change.name << " " << address;
      EXPECT_EQ(seen, fresh) << change.name << " " << address << ": " << Show(seen);

      uint64_t fresh_back = 0, seen_back = 0, old_back = 0;
      ResetAddressTranslationState();
      const bool old_back_ok = Reverse(before, old, &old_back);
      ResetAddressTranslationState();
      const bool fresh_back_ok = Reverse(after, old, &fresh_back);
      answers_differ += fresh_back_ok != old_back_ok || fresh_back != old_back;
      Forward(before, address, &old);
      EXPECT_EQ(Reverse(after, old, &seen_back), fresh_back_ok) << change.name << " " << address;
      EXPECT_EQ(seen_back, fresh_back) << change.name << " " << address;
    }
    EXPECT_GT(answers_differ, 0) << change.name << " changes no answer: the case checks nothing";
  }
}

}  // namespace
