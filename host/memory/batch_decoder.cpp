#include "host/memory/batch_decoder.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <memory>

#include "host/memory/batch_block_sweep.h"
#include "host/memory/batch_decode_steps.h"

namespace sim {

using batch_detail::Channel;
using batch_detail::Field;
using batch_detail::ForwardBmi2;
using batch_detail::ForwardPortable;
using batch_detail::Part;
using batch_detail::PartTables;
using batch_detail::Result;
using batch_detail::ReverseBmi2;
using batch_detail::ReversePortable;
using batch_detail::Setting;

namespace {

// Bit gathering and scattering run by run, for processors without PEXT/PDEP.
struct PortableBits {
  static uint64_t Gather(uint64_t value, const BatchDecoder::BitMask& mask) {
    uint64_t result = 0;
    for (unsigned i = 0; i < mask.run_count; ++i) {
      result |= ((value >> mask.run_position[i]) & ((1ULL << mask.run_length[i]) - 1))
                << mask.run_first[i];
    }
    return result;
  }
  static uint64_t Scatter(uint64_t value, const BatchDecoder::BitMask& mask) {
    uint64_t result = 0;
    for (unsigned i = 0; i < mask.run_count; ++i) {
      result |= ((value >> mask.run_first[i]) & ((1ULL << mask.run_length[i]) - 1))
                << mask.run_position[i];
    }
    return result;
  }
};

// ---- Masks, derived once per register setting ----

// The runs of a mask; false when it has more than the mask holds.
bool MakeMask(uint64_t bits, BatchDecoder::BitMask* mask) {
  *mask = {};
  mask->bits = bits;
  unsigned packed = 0;
  for (unsigned position = 0; position < 64;) {
    if (((bits >> position) & 1) == 0) {
      ++position;
      continue;
    }
    unsigned length = 0;
    while (position + length < 64 && ((bits >> (position + length)) & 1) != 0) {
      ++length;
    }
    if (mask->run_count == BatchDecoder::kMaxRuns) {
      return false;
    }
    mask->run_position[mask->run_count] = static_cast<uint8_t>(position);
    mask->run_first[mask->run_count] = static_cast<uint8_t>(packed);
    mask->run_length[mask->run_count] = static_cast<uint8_t>(length);
    ++mask->run_count;
    packed += length;
    position += length;
  }
  return true;
}

// A field of `width` bits, bit j at positions[j] with XOR partner partners[j] (0: none). The
// gather/scatter form needs the present bits in ascending positions with the missing ones on
// top, and the partners ascending in the same order.
bool MakeField(const uint8_t* positions, const uint8_t* partners, uint32_t width, Field* field) {
  *field = {};
  uint64_t source = 0, partner = 0, target = 0;
  uint32_t last_position = 0, last_partner = 0, present = 0;
  bool missing = false;
  for (uint32_t j = 0; j < width; ++j) {
    if (positions[j] == 0) {
      missing = true;
      continue;
    }
    if (missing || positions[j] <= last_position) {
      return false;
    }
    last_position = positions[j];
    source |= 1ULL << positions[j];
    ++present;
    if (partners != nullptr && partners[j] != 0) {
      if (partners[j] <= last_partner) {
        return false;
      }
      last_partner = partners[j];
      partner |= 1ULL << partners[j];
      target |= 1ULL << j;
    }
  }
  field->width_mask = (1ULL << present) - 1;
  return MakeMask(source, &field->source) && MakeMask(partner, &field->partner) &&
         MakeMask(target, &field->target);
}

// All ones up to the highest bit of rows - 1, as the decoder masks rows.
uint32_t RowMaskOf(uint32_t rows) {
  uint32_t mask = rows - 1;
  for (uint32_t shift = 1; shift < 32; shift <<= 1) {
    mask |= mask >> shift;
  }
  return rows == 0 ? 0 : mask;
}

struct DimmFacts {
  uint32_t lines = 0;
  bool dual_rank = false;
  bool high_density = false;
  uint16_t width_bits = 8;
};

Part MakePart(uint32_t type, uint8_t configuration, const DimmFacts& dimm, uint32_t intra) {
  Part part;
  const bool rank_interleave = (intra & kIntraChannelDecodeRankInterleave) != 0;
  const bool enhanced = (intra & kIntraChannelDecodeEnhancedInterleave) != 0;
  const bool high_order = (intra & kIntraChannelDecodeHighOrderRankInterleave) != 0;
  // The cores decode these: the high-order layout and the top-bit rank of a DIMM without rank
  // interleaving.
  if (dimm.lines == 0 || (dimm.dual_rank && (high_order || !rank_interleave))) {
    return part;
  }
  const uint32_t rows =
      DimmRowCount(type, dimm.lines, dimm.dual_rank, dimm.high_density, dimm.width_bits);
  part.fits = rows <= RowFieldRowCount(type);
  part.row_mask = RowMaskOf(rows);
  UINT32 row_count = 0, column_bits = 0;
  DimmCoordinateLimits(type, dimm.lines, dimm.dual_rank, dimm.high_density, dimm.width_bits,
                       &row_count, &column_bits);
  part.row_count = row_count;
  part.column_limit = 1u << column_bits;
  part.dual_rank = dimm.dual_rank;

  const uint8_t* bits = DramBitMapTable[configuration];
  static const uint8_t kNoPartners[kHashRowSize] = {};
  const uint8_t* hash = enhanced ? DramHashTable[configuration] : kNoPartners;
  auto partner = [&](uint32_t position_byte, uint32_t hash_byte) -> uint8_t {
    return bits[position_byte] != 0 ? hash[hash_byte] : 0;
  };

  uint8_t row_positions[kRowBitCount];
  for (uint32_t j = 0; j < kRowBitCount; ++j) {
    row_positions[j] = bits[kBitMapRow0 - j];
  }
  uint8_t column_positions[kColumnBitCount];
  uint8_t column_partners[kColumnBitCount] = {};
  for (uint32_t j = 0; j < kColumnBitCount; ++j) {
    column_positions[j] = bits[kBitMapColumn0 - j];
  }
  column_partners[kColumnBitCount - 1] = partner(kBitMapColumn10, kHashColumn10);
  const uint8_t bank_positions[2] = {bits[kBitMapBank0], bits[kBitMapBank1]};
  const uint8_t bank_partners[2] = {partner(kBitMapBank0, kHashBank0),
                                    partner(kBitMapBank1, kHashBank1)};
  const uint8_t group_positions[2] = {bits[kBitMapBankGroup0], bits[kBitMapBankGroup1]};
  const uint8_t group_partners[2] = {partner(kBitMapBankGroup0, kHashBankGroup0),
                                     partner(kBitMapBankGroup1, kHashBankGroup1)};
  const uint8_t rank_positions[1] = {rank_interleave ? bits[kBitMapRank] : uint8_t{0}};
  const uint8_t rank_partners[1] = {rank_interleave ? partner(kBitMapRank, kHashRank) : uint8_t{0}};

  Field row;
  if (!MakeField(row_positions, nullptr, kRowBitCount, &row) ||
      !MakeField(column_positions, column_partners, kColumnBitCount, &part.column) ||
      !MakeField(bank_positions, bank_partners, 2, &part.bank) ||
      !MakeField(group_positions, group_partners, 2, &part.bank_group) ||
      !MakeField(rank_positions, rank_partners, 1, &part.rank)) {
    return part;
  }
  part.row_source = row.source;
  // DRAM -> system places the row first, then the column, then the rest: every partner must lie
  // in what is placed before it.
  const uint64_t row_bits = row.source.bits;
  const uint64_t row_and_column = row_bits | part.column.source.bits;
  if ((part.column.partner.bits & ~row_bits) != 0 ||
      (part.bank.partner.bits & ~row_and_column) != 0 ||
      (part.bank_group.partner.bits & ~row_and_column) != 0 ||
      (part.rank.partner.bits & ~row_and_column) != 0) {
    return part;
  }
  part.fast = true;
  return part;
}

Channel MakeChannel(const AddressDecodeRegisters& r, uint32_t type, unsigned index) {
  Channel channel;
  const uint32_t intra = r.IntraChannelDecode[index];
  const ChannelGeometry g = DeriveChannelGeometry(intra, r.DimmDecode[index]);
  const bool rank_interleave = (intra & kIntraChannelDecodeRankInterleave) != 0;
  const bool enhanced = (intra & kIntraChannelDecodeEnhancedInterleave) != 0;
  channel.dimm_l_lines = g.DimmLLines;
  channel.dimm_s_lines = g.DimmSLines;
  channel.dimm_l_map = (intra & kIntraChannelDecodeDimmLMap) != 0 ? 1 : 0;
  auto select = [&](bool interleaved) {
    return SelectMapConfiguration(static_cast<uint16_t>(type), g.DimmCount, g.RankCount,
                                  g.DimmLDualRank, g.HighDensityX8Count, g.DimmLHighDensity,
                                  g.DimmLWidthBits, g.SameWidth, rank_interleave, interleaved);
  };
  const DimmFacts dimms[2] = {
      {g.DimmLLines, g.DimmLDualRank != 0, g.DimmLHighDensity != 0, g.DimmLWidthBits},
      {g.DimmSLines, g.DimmSDualRank != 0, g.DimmSHighDensity != 0, g.DimmSWidthBits}};
  auto part = [&](uint8_t configuration, unsigned logical) {
    const DimmFacts& dimm = dimms[logical];
    return MakePart(
        type,
        RefineMapConfiguration(configuration, dimm.dual_rank, dimm.high_density, dimm.width_bits),
        dimm, intra);
  };
  const uint8_t first = select(true);
  channel.select_position = rank_interleave ? DramBitMapTable[first][kBitMapDimmSelect] : 0;
  channel.select_partner = rank_interleave && enhanced ? DramHashTable[first][kHashDimmSelect] : 0;
  for (unsigned logical = 0; logical < 2; ++logical) {
    channel.alternating[logical] = part(first, logical);
    channel.sequential[logical] = part(first, logical);
  }
  channel.upper = part(select(false), 0);
  channel.fast = true;
  return channel;
}

Setting MakeSetting(const AddressDecodeRegisters& r) {
  Setting s;
  const uint32_t inter = r.InterChannelDecode;
  const uint32_t type = inter & kInterChannelDecodeDdrType;
  s.tolud = r.Tolud & kHostBridgeToludAddressMask;
  s.remap_base = r.RemapBase & kHostBridgeMemoryMapAddressMask;
  s.remap_limit = (r.RemapLimit & kHostBridgeMemoryMapAddressMask) | kHostBridgeRemapLimitLowBits;
  s.tom = r.Tom & kHostBridgeMemoryMapAddressMask;
  s.remap_active = s.remap_limit > s.remap_base;
  s.stacked = (inter & kInterChannelDecodeStackedMode) != 0;
  s.stacked_swap = (inter & kInterChannelDecodeStackedSwap) != 0;
  s.stacked_boundary_lines = (1ULL << kLinesPerGbShift)
                             << ((inter & kInterChannelDecodeStackedBoundary) >>
                                 kInterChannelDecodeStackedBoundaryShift);
  s.channel_s_lines = static_cast<uint64_t>((inter & kInterChannelDecodeChannelSSize) >>
                                            kInterChannelDecodeChannelSSizeShift)
                      << kLinesPerGbShift;
  s.channel_l_map = (inter & kInterChannelDecodeChannelLMap) != 0 ? 1 : 0;
  s.hash = (r.ChannelHash & kChannelHashEnable) != 0;
  s.hash_lsb = (r.ChannelHash & kChannelHashLsb) >> kChannelHashLsbShift;
  s.hash_mask_for_reverse = (r.ChannelHash & kChannelHashMask) >> kChannelHashMaskShift;
  s.hash_mask = s.hash_mask_for_reverse | (1ULL << s.hash_lsb);
  // LPDDR3 may be of three-quarter density, whose row rule the cores apply.
  if (type == kDdrTypeLpddr3) {
    return s;
  }
  for (unsigned index = 0; index < 2; ++index) {
    s.channels[index] = MakeChannel(r, type, index);
  }
  s.fast = true;
  return s;
}

// ---- Byte tables, built from the masks ----

using PortableFields = batch_detail::MaskFields<PortableBits>;

// The DIMM-address bits the fields of a part read, or 0 when two fields place bits at the same
// address bit (the reverse direction then ORs, not XORs, and the slices would not add up).
uint64_t BitsReadByDisjointFields(const Part& part) {
  const uint64_t sources[] = {part.row_source.bits, part.column.source.bits, part.bank.source.bits,
                              part.bank_group.source.bits, part.rank.source.bits};
  uint64_t placed = 0;
  for (uint64_t source : sources) {
    if ((placed & source) != 0) {
      return 0;
    }
    placed |= source;
  }
  return placed | part.column.partner.bits | part.bank.partner.bits | part.bank_group.partner.bits |
         part.rank.partner.bits;
}

// The tables of a fast part, from the same masks the gathering paths use, or none when its
// fields do not fit them (the decoder then gathers).
std::shared_ptr<const PartTables> MakeTables(const Part& part) {
  const uint64_t read = BitsReadByDisjointFields(part);
  if (read == 0) {
    return nullptr;
  }
  constexpr unsigned kSlices = BatchDecoder::kTableSlices;
  constexpr unsigned kValues = 1u << BatchDecoder::kSliceBits;
  const uint32_t shift = static_cast<uint32_t>(__builtin_ctzll(read));
  if (((read >> shift) >> (kSlices * BatchDecoder::kSliceBits)) != 0) {
    return nullptr;
  }
  auto tables = std::make_shared<PartTables>();
  tables->forward_shift = shift;
  for (unsigned slice = 0; slice < kSlices; ++slice) {
    const uint32_t at = slice * BatchDecoder::kSliceBits;
    for (uint64_t value = 0; value < kValues; ++value) {
      DramCoordinates c;
      PortableFields::Decode(part, value << (shift + at), &c);
      tables->forward[slice][value] = batch_detail::KeyOf(c);
      batch_detail::Unpack(value << at, &c);
      tables->reverse[slice][value] = PortableFields::Line(part, c);
    }
  }
  return tables;
}

// Tables for every fast part of the setting; false (and none kept) when one does not fit them.
bool AddTables(Setting* s) {
  if (!s->fast) {
    return false;
  }
  for (Channel& channel : s->channels) {
    for (Part* part : {&channel.alternating[0], &channel.alternating[1], &channel.upper,
                       &channel.sequential[0], &channel.sequential[1]}) {
      if (part->fast && (part->tables = MakeTables(*part)) == nullptr) {
        for (Channel& undo : s->channels) {
          for (Part* made : {&undo.alternating[0], &undo.alternating[1], &undo.upper,
                             &undo.sequential[0], &undo.sequential[1]}) {
            made->tables.reset();
          }
        }
        return false;
      }
    }
  }
  return true;
}

bool CpuHasBmi2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi2") != 0 && __builtin_cpu_supports("popcnt") != 0;
}

// The same chain as PextChainNanoseconds with the portable runs of the mask.
uint64_t PortableChainNanoseconds(const BatchDecoder::BitMask& mask, unsigned count) {
  const auto start = std::chrono::steady_clock::now();
  uint64_t value = 0x9E3779B97F4A7C15ULL;
  for (unsigned i = 0; i < count; ++i) {
    value = PortableBits::Scatter(PortableBits::Gather(value, mask), mask) ^ (value >> 1) ^ i;
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  asm volatile("" : : "r"(value));
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

// Whether PEXT/PDEP beat the portable runs here. Some processors that report BMI2 run the two
// instructions in microcode, at a cost that grows with the mask's bits, and the runs are then
// several times faster. Both give the same answers, so the choice only decides the speed: the
// faster of a few short chains on a row-like mask (three runs, 17 bits), once per process.
bool Bmi2IsFaster() {
  static const bool faster = [] {
    constexpr uint64_t kMask = 0x1FF8000ULL | 0x3000ULL | 0x1C0ULL;
    BatchDecoder::BitMask mask;
    MakeMask(kMask, &mask);
    constexpr unsigned kCount = 2048;
    uint64_t pext = ~0ULL, portable = ~0ULL;
    for (int trial = 0; trial < 5; ++trial) {
      pext = std::min(pext, batch_detail::PextChainNanoseconds(kMask, kCount));
      portable = std::min(portable, PortableChainNanoseconds(mask, kCount));
    }
    return pext <= portable;
  }();
  return faster;
}

bool UseBmi2(BatchDecoder::BitInstructions instructions) {
  switch (instructions) {
    case BatchDecoder::BitInstructions::kBmi2:
      return CpuHasBmi2();
    case BatchDecoder::BitInstructions::kBest:
    case BatchDecoder::BitInstructions::kTables:
      return CpuHasBmi2() && Bmi2IsFaster();
    default:
      return false;
  }
}

}  // namespace

namespace batch_detail {

Result ForwardPortable(const Setting& s, uint64_t address, DramCoordinates* out) {
  return Forward<PortableFields>(s, address, out);
}
Result ReversePortable(const Setting& s, const DramCoordinates& in, uint64_t* address) {
  return Reverse<PortableFields>(s, in, address);
}
Result ReverseCheckedPortable(const Setting& s, const DramCoordinates& in, uint64_t* address) {
  return ReverseChecked<PortableFields>(s, in, address);
}
uint64_t RoundTripLinesPortable(const Setting& s, uint64_t first, uint64_t end, uint64_t stride,
                                BatchDecoder::SlowLine slow, void* context) {
  return RoundTripLines<PortableFields>(s, first, end, stride, slow, context);
}

Result ForwardTables(const Setting& s, uint64_t address, DramCoordinates* out) {
  return Forward<TableFields>(s, address, out);
}
Result ReverseTables(const Setting& s, const DramCoordinates& in, uint64_t* address) {
  return Reverse<TableFields>(s, in, address);
}
Result ReverseCheckedTables(const Setting& s, const DramCoordinates& in, uint64_t* address) {
  return ReverseChecked<TableFields>(s, in, address);
}
uint64_t RoundTripLinesTables(const Setting& s, uint64_t first, uint64_t end, uint64_t stride,
                              BatchDecoder::SlowLine slow, void* context) {
  // Every line: block by block where the setting's boundaries allow.
  if (stride == 1 && BlocksFit(s)) {
    return VisitBlocks(s, first, end, SlowUnlessBack{slow, context});
  }
  return RoundTripLines<TableFields>(s, first, end, stride, slow, context);
}

}  // namespace batch_detail

BatchDecoder::BatchDecoder(const AddressDecodeRegisters& registers, BitInstructions instructions)
    : registers_(registers), setting_(MakeSetting(registers)) {
  if (instructions == BitInstructions::kTables && AddTables(&setting_)) {
    path_ = Path::kTables;
  } else {
    path_ = UseBmi2(instructions) ? Path::kBmi2 : Path::kPortable;
  }
}

bool BatchDecoder::has_fast_parts() const {
  if (!setting_.fast) {
    return false;
  }
  for (const Channel& channel : setting_.channels) {
    for (const Part* part : {&channel.alternating[0], &channel.alternating[1], &channel.upper,
                             &channel.sequential[0], &channel.sequential[1]}) {
      if (part->fast) {
        return true;
      }
    }
  }
  return false;
}

bool BatchDecoder::SystemToDram(uint64_t address, DramCoordinates* out) const {
  if (setting_.fast) {
    Result result;
    switch (path_) {
      case Path::kTables:
        result = batch_detail::ForwardTables(setting_, address, out);
        break;
      case Path::kBmi2:
        result = ForwardBmi2(setting_, address, out);
        break;
      default:
        result = ForwardPortable(setting_, address, out);
        break;
    }
    if (result != Result::kAskCores) {
      return result == Result::kPlaced;
    }
  }
  return sim::SystemToDram(registers_, address, out);
}

bool BatchDecoder::DramToSystemUnchecked(const DramCoordinates& in, uint64_t* address) const {
  if (setting_.fast) {
    Result result;
    switch (path_) {
      case Path::kTables:
        result = batch_detail::ReverseTables(setting_, in, address);
        break;
      case Path::kBmi2:
        result = ReverseBmi2(setting_, in, address);
        break;
      default:
        result = ReversePortable(setting_, in, address);
        break;
    }
    if (result != Result::kAskCores) {
      return result == Result::kPlaced;
    }
  }
  return sim::DramToSystem(registers_, in, address);
}

bool BatchDecoder::DramToSystem(const DramCoordinates& in, uint64_t* address) const {
  if (setting_.fast) {
    uint64_t placed = 0;
    Result result;
    switch (path_) {
      case Path::kTables:
        result = batch_detail::ReverseCheckedTables(setting_, in, &placed);
        break;
      case Path::kBmi2:
        result = batch_detail::ReverseCheckedBmi2(setting_, in, &placed);
        break;
      default:
        result = batch_detail::ReverseCheckedPortable(setting_, in, &placed);
        break;
    }
    if (result == Result::kPlaced) {
      *address = placed;
      return true;
    }
    if (result == Result::kNotPlaced) {
      return false;
    }
  }
  return DramToSystemThroughCores(in, address);
}

uint64_t BatchDecoder::RoundTripLines(uint64_t first, uint64_t end, uint64_t stride, SlowLine slow,
                                      void* context) const {
  if (!setting_.fast) {
    uint64_t checked = 0;
    for (uint64_t line = first; line < end; line += stride) {
      slow(line, batch_detail::SweepAddress(setting_, line), context);
      ++checked;
    }
    return checked;
  }
  switch (path_) {
    case Path::kTables:
      return batch_detail::RoundTripLinesTables(setting_, first, end, stride, slow, context);
    case Path::kBmi2:
      return batch_detail::RoundTripLinesBmi2(setting_, first, end, stride, slow, context);
    default:
      return batch_detail::RoundTripLinesPortable(setting_, first, end, stride, slow, context);
  }
}

void BatchDecoder::VisitLines(uint64_t first, uint64_t end, LineVisit visit, void* context) const {
  const auto each = [visit, context](const SweptLine& line) { visit(line, context); };
  if (!setting_.fast) {
    for (uint64_t line = first; line < end; ++line) {
      SweptLine l;
      l.line = line;
      l.address = batch_detail::SweepAddress(setting_, line);
      visit(l, context);
    }
    return;
  }
  switch (path_) {
    case Path::kTables:
      if (batch_detail::BlocksFit(setting_)) {
        batch_detail::VisitBlocks(setting_, first, end, each);
      } else {
        batch_detail::VisitLines<batch_detail::TableFields>(setting_, first, end, 1, each);
      }
      return;
    case Path::kBmi2:
      batch_detail::VisitLinesBmi2(setting_, first, end, visit, context);
      return;
    default:
      batch_detail::VisitLines<PortableFields>(setting_, first, end, 1, each);
      return;
  }
}

bool BatchDecoder::DramToSystemThroughCores(const DramCoordinates& in, uint64_t* address) const {
  uint64_t built = 0;
  if (!DramToSystemUnchecked(in, &built)) {
    *address = built;
    return false;
  }
  DramCoordinates back;
  if (!SystemToDram(built, &back) || !SameCoordinates(back, in)) {
    return false;
  }
  *address = built;
  return true;
}

}  // namespace sim
