// The board's memory population: registers derived by meaning, the [memory] table of a board
// file, and the registers as the protocol reads them back from the machine.
#include <string>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "driver/address_translation/address_translation_protocol.h"
#include "host/board/memory_board.h"
#include "host/board/toml_fields.h"
#include "host/machine/machine.h"
#include "tests/support/translation_settings.h"

namespace {

// Parses `text` as the [memory] table; returns the first error text, or "" on success.
std::string Parse(const std::string& text, sim::MemoryConfig* out) {
  toml::table root;
  // Syntax errors arrive as exceptions and are turned into text with a "toml: " prefix, so a
  // caller can tell them from errors about the fields.
  try {
    root = toml::parse(std::string_view(text), std::string_view("memory.toml"));
  } catch (const toml::parse_error& e) {
    return std::string("toml: ") + std::string(e.description());
  }
  sim::BoardErrors errors("memory.toml");
  // A text with nothing but [memory.registers] still has a memory table here, because TOML creates
  // parent tables implicitly.
  sim::FieldReader reader(root["memory"].as_table(), "memory", &errors);
  const bool ok = sim::ParseMemoryConfig(reader, out);
  // Each call also checks that the returned flag and the error collector agree; a mismatch fails
  // the calling test even when the text returned is the expected one.
  EXPECT_EQ(ok, !errors.failed());
  return errors.failed() ? errors.first().ToString() : "";
}

// Compares two register sets by index and stops at the first difference, reporting its name and
// both values in hex. Callers wrap it in EXPECT_TRUE, so a difference shows up twice in the
// output.
bool SameRegisters(const AddressDecodeRegisters& a, const AddressDecodeRegisters& b) {
  for (size_t i = 0; i < sim::kDecodeRegisterNames.size(); ++i) {
    if (sim::GetDecodeRegister(a, i) != sim::GetDecodeRegister(b, i)) {
      ADD_FAILURE() << sim::kDecodeRegisterNames[i] << ": 0x" << std::hex
                    << sim::GetDecodeRegister(a, i) << " vs 0x" << sim::GetDecodeRegister(b, i);
      return false;
    }
  }
  return true;
}

TEST(MemoryConfig, DefaultIsTwoDdr4ChannelsWithEightGbEach) {
  AddressDecodeRegisters expected = at_test::SettingB();
  // 0x110 is 0x10 for rank interleave plus 0x100 for enhanced interleave.
  expected.IntraChannelDecode[0] = expected.IntraChannelDecode[1] = 0x110;  // + enhanced
  EXPECT_TRUE(SameRegisters(sim::DecodeRegistersOf(sim::MemoryConfig{}), expected));
}

// Channel 0 holds 2 GB and channel 1 holds 2 + 4 = 6 GB, so channel 1 is the larger one and its
// bigger DIMM is in the second slot. Both selections have to appear in the registers.
TEST(MemoryConfig, DerivesLargerDimmAndChannelMapsStackingAndTheRemapWindow) {
  sim::MemoryConfig config;
  config.type = sim::DdrType::kDdr3;
  config.channels[0].slots[0] = {2, 8, 1, false};
  config.channels[1].slots[0] = {2, 16, 2, false};
  config.channels[1].slots[1] = {4, 8, 2, true};  // DIMM L of channel 1 sits in slot 1
  config.channels[1].high_order_rank_interleave = true;
  config.channels[1].high_order_rank_bit = 5;
  config.stacked = true;
  config.channel_hash = false;
  const AddressDecodeRegisters r = sim::DecodeRegistersOf(config);
  // DDR3, channel L = 1, channel S 2 GB, stacked, boundary 2^3 GB (channel L's 6 GB rounds
  // down: not a power of two, which the board file rejects).
  EXPECT_EQ(r.InterChannelDecode, 1u | 1u << 4 | 2u << 12 | 1u << 8 | 2u << 24);
  // Bit 0 is set because the larger DIMM is in slot 1. 0x110 is the two interleave flags left at
  // their defaults, bit 24 turns on high-order rank interleave, and the rank bit 5 starts at bit
  // 28.
  EXPECT_EQ(r.IntraChannelDecode[1], 1u | 0x110u | 1u << 24 | 5u << 28);
  // The larger DIMM comes first whatever its slot. The second number is a width code, 0 for x8 and
  // 1 for x16.
  EXPECT_EQ(r.DimmDecode[1], at_test::DimmDecodeOf({4, 0, true, true}, {2, 1, true}));
  EXPECT_EQ(r.DimmDecode[0], at_test::DimmDecodeOf({2, 0}));
  EXPECT_EQ(r.ChannelHash, 0u);
  // The sum of both channels: 2 + 6 GB.
  EXPECT_EQ(r.Tom, 8ULL << 30);
  EXPECT_EQ(r.Tolud, 0x80000000u);
  EXPECT_EQ(r.RemapBase, 8ULL << 30);
  // The DRAM hidden between TOLUD at 2 GB and 4 GB reappears above the top of memory, so the
  // window is 2 GB long. The limit names its last megabyte: 8 GB + 2 GB - 1 MB = 0x27FF00000.
  EXPECT_EQ(r.RemapLimit, (8ULL << 30) + 0x80000000ULL - 0x100000);

  // 1 GB in total: all of it below TOLUD, no remap window.
  sim::MemoryConfig small;
  small.channels[0].slots[0].size_gb = 1;
  // A size of 0 means an empty slot, which leaves channel 1 without memory.
  small.channels[1].slots[0].size_gb = 0;
  const AddressDecodeRegisters s = sim::DecodeRegistersOf(small);
  // TOLUD drops from its default of 2 GB to the 1 GB that exists.
  EXPECT_EQ(s.Tolud, 0x40000000u);
  // A window whose limit is not above its base is closed. The limit's low bits are filled in
  // first, because the register holds the start of the last block while the window runs to its
  // end.
  EXPECT_LE((s.RemapLimit & kHostBridgeMemoryMapAddressMask) | kHostBridgeRemapLimitLowBits,
            s.RemapBase & kHostBridgeMemoryMapAddressMask);
}

TEST(MemoryConfig, ParsesAPopulation) {
  sim::MemoryConfig config;
  const std::string error = Parse(R"(
[memory]
type = "DDR4"
tolud = 0xC0000000
channel_hash = true
hash_mask = 0x2040
hash_lsb = 1

[[memory.channel]]
rank_interleave = true
enhanced_interleave = false
[[memory.channel.dimm]]
size_gb = 16
width = 16
ranks = 2
[[memory.channel.dimm]]
size_gb = 8
width = 16
ranks = 2

[[memory.channel]]
high_order_rank_interleave = true
high_order_rank_bit = 4
[[memory.channel.dimm]]
size_gb = 0
[[memory.channel.dimm]]
size_gb = 8
)",
                                  &config);
  ASSERT_EQ(error, "");
  EXPECT_FALSE(config.raw);
  const AddressDecodeRegisters r = sim::DecodeRegistersOf(config);
  EXPECT_EQ(r.Tolud, 0xC0000000u);
  // Bit 28 is the enable flag, hash_lsb 1 lands at bit 24, and the mask keeps its own bit
  // positions, which gives 0x11002040.
  EXPECT_EQ(r.ChannelHash, 1u << 28 | 1u << 24 | 0x2040u);
  // Channel 0 has 16 + 8 = 24 GB and channel 1 has 8 GB, so the smaller size, 8, goes in at bit
  // 12. DDR4 and channel 0 as the larger both add 0.
  EXPECT_EQ(r.InterChannelDecode, 8u << 12);
  // With enhanced interleave off, just the rank interleave flag 0x10 is left.
  EXPECT_EQ(r.IntraChannelDecode[0], 0x10u);
  // Slot 0 is empty, so the DIMM in slot 1 is the larger and sets bit 0. The two interleave fields
  // are not given for this channel and stay on as 0x110.
  EXPECT_EQ(r.IntraChannelDecode[1], 1u | 0x110u | 1u << 24 | 4u << 28);
  EXPECT_EQ(r.DimmDecode[0], at_test::DimmDecodeOf({16, 1, true}, {8, 1, true}));
  EXPECT_EQ(r.DimmDecode[1], at_test::DimmDecodeOf({8, 0}));
  EXPECT_EQ(r.Tom, 32ULL << 30);
}

TEST(MemoryConfig, ParsesRawRegisters) {
  sim::MemoryConfig config;
  const std::string error = Parse(R"(
[memory.registers]
Tolud = 0x80000000
RemapBase = 0x400000000
RemapLimit = 0x47FF00000
Tom = 0x400000000
InterChannelDecode = 0x8000
IntraChannelDecode0 = 0x10
IntraChannelDecode1 = 0x10
DimmDecode0 = 8
DimmDecode1 = 8
)",
                                  &config);
  ASSERT_EQ(error, "");
  // The registers table switches the configuration to raw mode, where the given values are used
  // instead of being derived. They describe a 2 GB remap window, from 0x400000000 through the
  // megabyte at 0x47FF00000.
  EXPECT_TRUE(config.raw);
  EXPECT_TRUE(SameRegisters(sim::DecodeRegistersOf(config), at_test::SettingA()));
}

TEST(MemoryConfig, RejectsBadTables) {
  struct Case {
    const char* text;
    const char* message;  // part of the error
  };
  // The row counts are rank size divided by row size. With x8 DDR4 a row is 128 KB, so 17 GB gives
  // 17 * 8192 = 139264 rows against a limit of 131072. In the LPDDR3 case no DIMM is written in
  // the text, so the error points at the type line. A hash_mask of 0x20 is bit 5, one below the
  // lowest bit allowed.
  const Case cases[] = {
      {"[memory]\ntype = \"DDR5\"\n", "memory.toml:2:8: 'memory.type' must be"},
      {"[memory]\nbanks = 4\n", "unknown field 'memory.banks'"},
      {"[memory]\n[[memory.channel]]\n[[memory.channel.dimm]]\nsize_gb = 8\nwidth = 12\n",
       "must be 8, 16 or 32"},
      {"[memory]\n[[memory.channel]]\n[[memory.channel.dimm]]\nsize_gb = 64\n", "out of range"},
      {"[memory]\n[[memory.channel]]\n[[memory.channel.dimm]]\nsize_gb = 8\nrank = 2\n",
       "unknown field 'memory.channel[0].dimm[0].rank'"},
      {"[memory]\ntype = \"DDR4\"\n[memory.registers]\nTom = 0\n", "give the registers or"},
      {"[memory.registers]\nTolud = 0x100000000\n", "does not fit"},
      {"[memory.registers]\nTOM = 0\n", "unknown field 'memory.registers.TOM'"},
      {"[memory]\nhash_mask = 0x20\n", "bits 19:6"},
      {"[memory]\ntolud = 0x80001000\n", "multiple of 1 MB"},
      {"[memory]\nstacked = true\n[[memory.channel]]\n[[memory.channel.dimm]]\nsize_gb = 6\n",
       "power of two"},
      {"[memory]\n[[memory.channel]]\n[[memory.channel.dimm]]\nsize_gb = 0\n", "no DIMM"},
      // DIMMs with more rows per rank than the row field holds (2^17 for DDR4, 2^15 for the
      // low-power types), which used to give two addresses one set of coordinates.
      {"[memory]\n[[memory.channel]]\n[[memory.channel.dimm]]\nsize_gb = 17\n",
       "memory.toml:4:11: 'memory.channel[0].dimm[0].size_gb': this 17 GB single-rank x8 DDR4 "
       "DIMM has 139264 rows per rank; the row field holds 131072 (at most 16 GB per rank"},
      {"[memory]\n[[memory.channel]]\n[[memory.channel.dimm]]\nsize_gb = 8\n"
       "[[memory.channel.dimm]]\nsize_gb = 24\n",
       "memory.toml:6:11: 'memory.channel[0].dimm[1].size_gb': this 24 GB single-rank x8 DDR4 "
       "DIMM has 196608 rows per rank"},
      {"[memory]\n[[memory.channel]]\n[[memory.channel.dimm]]\nsize_gb = 32\nwidth = 16\n"
       "ranks = 2\n",
       "memory.toml:4:11: 'memory.channel[0].dimm[0].size_gb': this 32 GB dual-rank x16 DDR4 "
       "DIMM has 262144 rows per rank; the row field holds 131072 (at most 8 GB per rank"},
      {"[memory]\ntype = \"LPDDR3\"\n",
       "memory.toml:2:8: 'memory.type': the default population's 8 GB single-rank x8 LPDDR3 DIMM "
       "has 131072 rows per rank; the row field holds 32768"},
  };
  for (const Case& t : cases) {
    sim::MemoryConfig config;
    const std::string error = Parse(t.text, &config);
    // Parse returns an empty string on success, so a bad table that is accepted fails this search
    // as well.
    EXPECT_NE(error.find(t.message), std::string::npos) << t.text << "\n-> " << error;
  }
}

// The counterpart of the row-limit cases above: populations at the limit must load. Sizes need not
// be powers of two here: 12 GB is 98304 rows, below 131072.
TEST(MemoryConfig, AcceptsTheLargestDimmsTheRowFieldHolds) {
  const char* dimms[] = {
      "size_gb = 16\n",             // DDR4 x8: 2^17 rows of 128 KB
      "size_gb = 32\nranks = 2\n",  // two such ranks
      "size_gb = 8\nwidth = 16\n",  // DDR4 x16: 2^17 rows of 64 KB
      "size_gb = 12\n",             // fewer rows than the field holds
  };
  for (const char* dimm : dimms) {
    sim::MemoryConfig config;
    EXPECT_EQ(Parse(std::string("[memory]\n[[memory.channel]]\n[[memory.channel.dimm]]\n") + dimm,
                    &config),
              "")
        << dimm;
  }
  sim::MemoryConfig config;
  // 8 GB in rows of 128 KB makes 65536 rows.
  EXPECT_EQ(Parse("[memory]\ntype = \"DDR3\"\n[[memory.channel]]\n[[memory.channel.dimm]]\n"
                  "size_gb = 8\nhigh_density = true\n",
                  &config),
            "")
      << "DDR3 high-density x8: 2^16 rows of 128 KB";
}

// Writes a population into a bare machine, reads the registers back with the driver's own reader,
// and compares them with the derived set.
TEST(MemoryConfig, ProtocolReadsBackTheAppliedRegisters) {
  sim::Machine machine;
  sim::PciFunction& host_bridge = machine.AddFunction({0, 0, 0});
  host_bridge.config().Set32(kHostBridgeMchBar, 0xFED10001);
  host_bridge.config().Set32(kHostBridgePciExBar, 0xF8000001);
  // TOLUD starts at 1 GB, different from the population's 2 GB, so the check below can tell that
  // the address was replaced.
  host_bridge.config().Set32(kHostBridgeTolud, 0x40000001);  // lock bit set
  sim::MemoryConfig config;
  config.channels[1].slots[1].size_gb = 16;
  config.channels[1].high_order_rank_interleave = true;
  sim::ApplyMemoryConfig(config, machine);
  EXPECT_EQ(host_bridge.config().Read(kHostBridgeTolud, 4), 0x80000001u)
      << "TOLUD's address from the population, its lock bit kept";
  // The reader takes no machine argument, so the machine has to be made current first. It is
  // cleared right after the read, since it is a local object and must not stay current once the
  // test ends.
  sim::SetCurrentMachine(&machine);
  AddressDecodeRegisters read = {};
  EXPECT_EQ(ReadAddressDecodeRegisters(&read), EFI_SUCCESS);
  sim::SetCurrentMachine(nullptr);
  EXPECT_EQ(read.Tolud, 0x80000001u);
  // The derived set has no lock bit, so it is masked off before the comparison.
  read.Tolud &= kHostBridgeToludAddressMask;
  EXPECT_TRUE(SameRegisters(read, sim::DecodeRegistersOf(config)));
}

}  // namespace
