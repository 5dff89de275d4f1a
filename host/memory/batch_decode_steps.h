// The decoding steps of BatchDecoder, written once over a field policy (Fields::Decode: the
// coordinate fields of a DIMM address in one part; Fields::Line: the channel line of coordinates
// in one part) and compiled three times: gathering bits with the portable runs and from the
// byte tables (batch_decoder.cpp), and gathering with PEXT/PDEP (batch_decoder_bmi2.cpp).
// Internal to those two files.
#pragma once

#include "host/memory/batch_decoder.h"

namespace sim {
namespace batch_detail {

enum class Result { kPlaced, kNotPlaced, kAskCores };

using Part = BatchDecoder::Part;
using Channel = BatchDecoder::Channel;
using Setting = BatchDecoder::Setting;
using Field = BatchDecoder::Field;
using PartTables = BatchDecoder::PartTables;

constexpr uint32_t kTwoBitMax = 3;

inline uint64_t BitAt(uint64_t value, uint32_t position) {
  return (value >> position) & 1;
}

template <class Bits>
__attribute__((always_inline)) inline uint64_t Value(uint64_t dimm_address, const Field& field) {
  uint64_t value = Bits::Gather(dimm_address, field.source);
  if (field.partner.bits != 0) {
    value ^= Bits::Scatter(Bits::Gather(dimm_address, field.partner), field.target);
  }
  return value;
}

// The field's bits for `value`, their partners read from what `dimm_address` already holds.
template <class Bits>
__attribute__((always_inline)) inline uint64_t Place(uint64_t dimm_address, const Field& field,
                                                     uint64_t value) {
  if (field.partner.bits != 0) {
    value ^= Bits::Scatter(Bits::Gather(dimm_address, field.partner), field.target);
  }
  return Bits::Scatter(value, field.source);
}

// The fields by gathering and scattering the part's masks with `Bits`.
template <class Bits>
struct MaskFields {
  __attribute__((always_inline)) static void Decode(const Part& part, uint64_t dimm_address,
                                                    DramCoordinates* out) {
    out->rank = static_cast<uint16_t>(Value<Bits>(dimm_address, part.rank));
    out->bank_group = static_cast<uint16_t>(Value<Bits>(dimm_address, part.bank_group));
    out->bank = static_cast<uint16_t>(Value<Bits>(dimm_address, part.bank));
    out->row = static_cast<uint32_t>(Bits::Gather(dimm_address, part.row_source)) & part.row_mask;
    out->column = static_cast<uint16_t>(Value<Bits>(dimm_address, part.column));
  }

  // The channel line of coordinates in one part (the DIMM-select bit not included).
  __attribute__((always_inline)) static uint64_t Line(const Part& part, const DramCoordinates& in) {
    uint64_t dimm_address = Bits::Scatter(in.row, part.row_source);
    dimm_address |= Place<Bits>(dimm_address, part.column, in.column);
    const uint64_t row_and_column = dimm_address;
    dimm_address |= Place<Bits>(row_and_column, part.bank, in.bank);
    dimm_address |= Place<Bits>(row_and_column, part.bank_group, in.bank_group);
    dimm_address |= Place<Bits>(row_and_column, part.rank, in.rank);
    return dimm_address >> kLineShift;
  }
};

// The rank, bank group, bank, row and column packed into one key: the form the byte tables hold
// (forward) and are indexed by (reverse).
constexpr uint32_t kKeyRowShift = kColumnBitCount;
constexpr uint32_t kKeyBankShift = kKeyRowShift + kRowBitCount;
constexpr uint32_t kKeyBankGroupShift = kKeyBankShift + 2;
constexpr uint32_t kKeyRankShift = kKeyBankGroupShift + 2;
constexpr uint32_t kKeyBits = kKeyRankShift + 1;
static_assert(kKeyBits <= BatchDecoder::kTableSlices * BatchDecoder::kSliceBits,
              "the reverse tables cover the key");

inline uint64_t KeyOf(const DramCoordinates& c) {
  return (c.column & ((1ULL << kColumnBitCount) - 1)) |
         static_cast<uint64_t>(c.row & ((1u << kRowBitCount) - 1)) << kKeyRowShift |
         static_cast<uint64_t>(c.bank & kTwoBitMax) << kKeyBankShift |
         static_cast<uint64_t>(c.bank_group & kTwoBitMax) << kKeyBankGroupShift |
         static_cast<uint64_t>(c.rank & 1) << kKeyRankShift;
}

inline void Unpack(uint64_t key, DramCoordinates* out) {
  out->column = static_cast<uint16_t>(key & ((1ULL << kColumnBitCount) - 1));
  out->row = static_cast<uint32_t>((key >> kKeyRowShift) & ((1u << kRowBitCount) - 1));
  out->bank = static_cast<uint16_t>((key >> kKeyBankShift) & kTwoBitMax);
  out->bank_group = static_cast<uint16_t>((key >> kKeyBankGroupShift) & kTwoBitMax);
  out->rank = static_cast<uint16_t>((key >> kKeyRankShift) & 1);
}

// The XOR of the table entries of the 8-bit slices of `bits` (written out: five loads).
using SliceTable = uint64_t[BatchDecoder::kTableSlices][1u << BatchDecoder::kSliceBits];
__attribute__((always_inline)) inline uint64_t XorOfSlices(const SliceTable& table, uint64_t bits) {
  static_assert(BatchDecoder::kTableSlices == 5 && BatchDecoder::kSliceBits == 8, "five bytes");
  return table[0][bits & 0xFF] ^ table[1][(bits >> 8) & 0xFF] ^ table[2][(bits >> 16) & 0xFF] ^
         table[3][(bits >> 24) & 0xFF] ^ table[4][(bits >> 32) & 0xFF];
}

// Coordinates that carry their key (decoded from the tables), so the reverse direction need not
// pack them again.
struct KeyedCoordinates : DramCoordinates {
  uint64_t key = 0;
};

// The fields from the part's byte tables: every field is an XOR of gathered and scattered bits,
// so the key of a DIMM address is the XOR of the keys of its 8-bit slices, and the channel line
// of a key the XOR of the lines of its slices.
struct TableFields {
  __attribute__((always_inline)) static void Decode(const Part& part, uint64_t dimm_address,
                                                    DramCoordinates* out) {
    const PartTables& t = *part.tables;
    Unpack(XorOfSlices(t.forward, dimm_address >> t.forward_shift), out);
  }

  __attribute__((always_inline)) static uint64_t Line(const Part& part, const DramCoordinates& in) {
    return XorOfSlices(part.tables->reverse, KeyOf(in));
  }
  __attribute__((always_inline)) static uint64_t Line(const Part& part,
                                                      const KeyedCoordinates& in) {
    return XorOfSlices(part.tables->reverse, in.key);
  }
};

// The memory address of a system address: through the remap window, or none in the MMIO hole.
__attribute__((always_inline)) inline bool MemoryOf(const Setting& s, uint64_t address,
                                                    uint64_t* memory) {
  *memory = address;
  if (s.remap_active) {
    if (address >= s.remap_base && address <= s.remap_limit) {
      *memory = address - s.remap_base + s.tolud;
    } else if (address >= s.tolud && address <= s.tolud + (s.remap_limit - s.remap_base)) {
      return false;
    }
  }
  return true;
}

// The channel line of a memory line where the channels interleave, and its logical channel:
// line bit 0, or the parity of the hashed bits (the line then keeps bit 0 in place of the
// hash's lowest bit).
__attribute__((always_inline)) inline uint64_t InterleavedChannelLine(const Setting& s,
                                                                      uint64_t line,
                                                                      uint32_t* logical_channel) {
  if (s.hash) {
    *logical_channel = static_cast<uint32_t>(__builtin_parityll(line & s.hash_mask));
    line &= ~(1ULL << s.hash_lsb);
    line |= (line & 1) << s.hash_lsb;
  } else {
    *logical_channel = static_cast<uint32_t>(line & 1);
  }
  return line >> 1;
}

// The logical DIMM of a DIMM address where a channel's DIMMs alternate.
inline uint32_t SelectedDimm(const Channel& c, uint64_t dimm_address) {
  return static_cast<uint32_t>(BitAt(dimm_address, c.select_position) ^
                               (c.select_partner != 0 ? BitAt(dimm_address, c.select_partner) : 0));
}

// Where an address lies: its part, channel, logical DIMM and DIMM address.
struct Located {
  const Part* part = nullptr;
  uint32_t physical_channel = 0;
  uint32_t logical_dimm = 0;
  uint64_t dimm_address = 0;
};

// The DIMM slot of a located address: its logical DIMM through the channel's DIMM-L map.
inline uint16_t DimmSlotOf(const Setting& s, const Located& at) {
  return static_cast<uint16_t>(at.logical_dimm ^ s.channels[at.physical_channel].dimm_l_map);
}

// The branch steps of the system -> DRAM direction (the remap window, the channel, the DIMM
// and its part); kAskCores where the part has no masks.
__attribute__((always_inline)) inline Result Locate(const Setting& s, uint64_t address,
                                                    Located* at) {
  uint64_t memory;
  if (!MemoryOf(s, address, &memory)) {
    return Result::kNotPlaced;
  }
  uint64_t line = memory >> kLineShift;
  const uint64_t tom_lines = s.tom >> kLineShift;
  uint32_t logical_channel;
  if (s.stacked) {
    if (line >= tom_lines) {
      return Result::kNotPlaced;
    }
    const uint32_t above = line >= s.stacked_boundary_lines ? 1 : 0;
    line -= above != 0 ? s.stacked_boundary_lines : 0;
    logical_channel = above ^ (s.stacked_swap ? 1 : 0);
  } else if (line < 2 * s.channel_s_lines) {
    line = InterleavedChannelLine(s, line, &logical_channel);
  } else {
    if (line >= tom_lines) {
      return Result::kNotPlaced;
    }
    logical_channel = 0;
    line -= s.channel_s_lines;
  }
  const uint32_t physical_channel = logical_channel ^ s.channel_l_map;
  const Channel& c = s.channels[physical_channel];
  const uint64_t byte = address & ((1u << kLineShift) - 1);

  const Part* part;
  uint32_t logical_dimm;
  if (c.select_position != 0 && line < 2 * c.dimm_s_lines) {
    logical_dimm = SelectedDimm(c, line << kLineShift | byte);
    part = &c.alternating[logical_dimm];
  } else if (c.select_position != 0) {
    if (line >= c.dimm_l_lines + c.dimm_s_lines) {
      return Result::kNotPlaced;
    }
    line -= c.dimm_s_lines;
    logical_dimm = 0;
    part = &c.upper;
  } else if (line < c.dimm_l_lines) {
    logical_dimm = 0;
    part = &c.sequential[0];
  } else if (line < c.dimm_l_lines + c.dimm_s_lines) {
    line -= c.dimm_l_lines;
    logical_dimm = 1;
    part = &c.sequential[1];
  } else {
    return Result::kNotPlaced;
  }
  if (!part->fast) {
    return Result::kAskCores;
  }
  if (!part->fits) {
    return Result::kNotPlaced;
  }
  at->part = part;
  at->physical_channel = physical_channel;
  at->logical_dimm = logical_dimm;
  at->dimm_address = line << kLineShift | byte;
  return Result::kPlaced;
}

template <class Fields>
__attribute__((always_inline)) inline Result Forward(const Setting& s, uint64_t address,
                                                     DramCoordinates* out) {
  Located at;
  const Result result = Locate(s, address, &at);
  if (result != Result::kPlaced) {
    return result;
  }
  out->channel = static_cast<uint16_t>(at.physical_channel);
  out->dimm = DimmSlotOf(s, at);
  Fields::Decode(*at.part, at.dimm_address, out);
  return Result::kPlaced;
}

// Whether a part holds the bank, bank group and rank of the coordinates: a bit without a place
// is not placed, and the cores reject it.
inline bool PartHolds(const Part& part, const DramCoordinates& in) {
  return (in.bank & ~part.bank.width_mask) == 0 &&
         (in.bank_group & ~part.bank_group.width_mask) == 0 &&
         (in.rank & ~part.rank.width_mask) == 0;
}

// The part DRAM coordinates of a channel and DIMM (both 0 or 1) start in, or none where the cores
// decide.
inline const Part* FirstPart(const Setting& s, uint32_t channel, uint32_t dimm) {
  const Channel& c = s.channels[channel];
  const uint32_t logical_dimm = dimm ^ c.dimm_l_map;
  if ((logical_dimm == 0 ? c.dimm_l_lines : c.dimm_s_lines) == 0) {
    return nullptr;
  }
  const Part& first =
      c.select_position != 0 ? c.alternating[logical_dimm] : c.sequential[logical_dimm];
  return first.fast && first.fits ? &first : nullptr;
}

// Whether the first part holds the coordinates' rank, row, column, bank and bank group.
inline bool FirstPartTakes(const Part& first, const DramCoordinates& in) {
  return (in.rank == 0 || first.dual_rank) && in.row < first.row_count &&
         in.column < first.column_limit && PartHolds(first, in);
}

// FirstPartTakes for the coordinates of a key: every field of a key is within its width, so the
// bank, bank group and rank checks come down to the key's bits.
inline bool KeyFitsFirstPart(const Part& first, uint64_t key) {
  const uint64_t allowed = ((1ULL << kKeyBankShift) - 1) | first.bank.width_mask << kKeyBankShift |
                           first.bank_group.width_mask << kKeyBankGroupShift |
                           (first.dual_rank ? first.rank.width_mask : 0) << kKeyRankShift;
  return (key & ~allowed) == 0 &&
         ((key >> kKeyRowShift) & ((1u << kRowBitCount) - 1)) < first.row_count &&
         (key & ((1u << kColumnBitCount) - 1)) < first.column_limit;
}

// The reverse direction from the part the coordinates' channel and DIMM start in (FirstPart),
// once FirstPartTakes has cleared them.
template <class Fields, class Coordinates>
__attribute__((always_inline)) inline Result ReverseFrom(const Setting& s, const Coordinates& in,
                                                         const Part& first, uint64_t* address) {
  const Channel& c = s.channels[in.channel];
  const uint32_t logical_dimm = in.dimm ^ c.dimm_l_map;
  uint64_t line;
  if (c.select_position == 0) {
    line = Fields::Line(first, in) + (logical_dimm != 0 ? c.dimm_l_lines : 0);
  } else {
    line = Fields::Line(first, in);
    const uint64_t alternating_lines = 2 * c.dimm_s_lines;
    if (line < alternating_lines) {
      const uint32_t select_line_bit = c.select_position - kLineShift;
      const uint64_t partner =
          c.select_partner != 0 ? BitAt(line, c.select_partner - kLineShift) : 0;
      line |= (logical_dimm ^ partner) << select_line_bit;
    }
    if (line >= alternating_lines) {
      if (logical_dimm != 0 || !c.upper.fast || !PartHolds(c.upper, in)) {
        return Result::kAskCores;
      }
      line = Fields::Line(c.upper, in) + c.dimm_s_lines;
    }
  }

  const uint32_t logical_channel = in.channel ^ s.channel_l_map;
  if (s.stacked) {
    line += (logical_channel ^ (s.stacked_swap ? 1 : 0)) != 0 ? s.stacked_boundary_lines : 0;
  } else if (line >= s.channel_s_lines) {
    line += s.channel_s_lines;
  } else {
    uint64_t doubled = line << 1;
    if (!s.hash) {
      doubled |= logical_channel;
    } else {
      doubled = (doubled & ~1ULL) | ((doubled >> s.hash_lsb) & 1);
      doubled &= ~(1ULL << s.hash_lsb);
      const uint64_t parity =
          static_cast<uint64_t>(__builtin_parityll(doubled & s.hash_mask_for_reverse));
      doubled |= (parity ^ logical_channel) << s.hash_lsb;
    }
    line = doubled;
  }
  const uint64_t memory = line << kLineShift;
  if (memory >= s.tom) {
    return Result::kAskCores;
  }
  uint64_t result = memory;
  if (s.remap_active && memory >= s.tolud && memory <= s.tolud + (s.remap_limit - s.remap_base)) {
    result = memory - s.tolud + s.remap_base;
  }
  result |= static_cast<uint64_t>(in.column & 7) << 3;
  *address = result;
  return Result::kPlaced;
}

template <class Fields>
__attribute__((always_inline)) inline Result Reverse(const Setting& s, const DramCoordinates& in,
                                                     uint64_t* address) {
  // Anything the checks below do not clear goes to the cores, which decide.
  if (in.channel > 1 || in.dimm > 1 || in.rank > 1 || in.bank_group > kTwoBitMax ||
      in.bank > kTwoBitMax) {
    return Result::kAskCores;
  }
  const Part* first = FirstPart(s, in.channel, in.dimm);
  if (first == nullptr || !FirstPartTakes(*first, in)) {
    return Result::kAskCores;
  }
  return ReverseFrom<Fields>(s, in, *first, address);
}

// DRAM -> system with the decode back: kPlaced when the address built comes back to `in`,
// kNotPlaced when it decodes elsewhere or nowhere, kAskCores when either direction needs the
// cores. *address is the address built whenever the reverse step placed one.
template <class Fields>
__attribute__((always_inline)) inline Result ReverseChecked(const Setting& s,
                                                            const DramCoordinates& in,
                                                            uint64_t* address) {
  if (Reverse<Fields>(s, in, address) != Result::kPlaced) {
    return Result::kAskCores;
  }
  DramCoordinates back;
  const Result forward = Forward<Fields>(s, *address, &back);
  if (forward == Result::kAskCores) {
    return Result::kAskCores;
  }
  return forward == Result::kPlaced && SameCoordinates(back, in) ? Result::kPlaced
                                                                 : Result::kNotPlaced;
}

// The system address the sweep checks line `line` at: the line itself, or its image in the remap
// window where it lies behind the MMIO hole, with the 8-byte word varied by the line number.
inline uint64_t SweepAddress(const Setting& s, uint64_t line) {
  const uint64_t memory = line << kLineShift;
  const bool remapped =
      s.remap_active && memory >= s.tolud && memory <= s.tolud + (s.remap_limit - s.remap_base);
  return (remapped ? memory - s.tolud + s.remap_base : memory) | (line & 7) << 3;
}

// The round trips of lines first, first + stride, ... below end, each handed to `visit` (a
// SweptLine). Returns the lines visited.
template <class Fields, class Visit>
__attribute__((always_inline)) inline uint64_t VisitLines(const Setting& s, uint64_t first,
                                                          uint64_t end, uint64_t stride,
                                                          const Visit& visit) {
  uint64_t checked = 0;
  for (uint64_t line = first; line < end; line += stride) {
    BatchDecoder::SweptLine l;
    l.line = line;
    l.address = SweepAddress(s, line);
    l.placed = Forward<Fields>(s, l.address, &l.coordinates) == Result::kPlaced;
    l.back_placed = l.placed && Reverse<Fields>(s, l.coordinates, &l.back) == Result::kPlaced;
    visit(l);
    ++checked;
  }
  return checked;
}

// What RoundTripLines does with a line: the lines that do not come back by themselves go to
// `slow`.
struct SlowUnlessBack {
  BatchDecoder::SlowLine slow;
  void* context;
  __attribute__((always_inline)) void operator()(const BatchDecoder::SweptLine& l) const {
    if (!(l.placed && l.back_placed && l.back == l.address)) {
      slow(l.line, l.address, context);
    }
  }
};

template <class Fields>
__attribute__((always_inline)) inline uint64_t RoundTripLines(const Setting& s, uint64_t first,
                                                              uint64_t end, uint64_t stride,
                                                              BatchDecoder::SlowLine slow,
                                                              void* context) {
  const Setting local = s;  // a copy the slow calls cannot reach: it stays in registers
  return VisitLines<Fields>(local, first, end, stride, SlowUnlessBack{slow, context});
}

// The three compilations of the steps.
Result ForwardPortable(const Setting& s, uint64_t address, DramCoordinates* out);
Result ReversePortable(const Setting& s, const DramCoordinates& in, uint64_t* address);
Result ReverseCheckedPortable(const Setting& s, const DramCoordinates& in, uint64_t* address);
uint64_t RoundTripLinesPortable(const Setting& s, uint64_t first, uint64_t end, uint64_t stride,
                                BatchDecoder::SlowLine slow, void* context);
Result ForwardTables(const Setting& s, uint64_t address, DramCoordinates* out);
Result ReverseTables(const Setting& s, const DramCoordinates& in, uint64_t* address);
Result ReverseCheckedTables(const Setting& s, const DramCoordinates& in, uint64_t* address);
uint64_t RoundTripLinesTables(const Setting& s, uint64_t first, uint64_t end, uint64_t stride,
                              BatchDecoder::SlowLine slow, void* context);
Result ForwardBmi2(const Setting& s, uint64_t address, DramCoordinates* out);
Result ReverseBmi2(const Setting& s, const DramCoordinates& in, uint64_t* address);
Result ReverseCheckedBmi2(const Setting& s, const DramCoordinates& in, uint64_t* address);
uint64_t RoundTripLinesBmi2(const Setting& s, uint64_t first, uint64_t end, uint64_t stride,
                            BatchDecoder::SlowLine slow, void* context);
void VisitLinesBmi2(const Setting& s, uint64_t first, uint64_t end, BatchDecoder::LineVisit visit,
                    void* context);
// The time of `count` dependent PEXT/PDEP pairs on `mask`.
uint64_t PextChainNanoseconds(uint64_t mask, unsigned count);

}  // namespace batch_detail
}  // namespace sim
