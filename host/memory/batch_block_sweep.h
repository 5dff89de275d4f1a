// The sweep's round trips block by block from the byte tables. Internal to batch_decoder.cpp.
//
// Every boundary the decoder compares a line with (the remap window, TOLUD, Tom, the channel and
// DIMM sizes, the stacked boundary) is a whole number of blocks, so the lines of one aligned
// block take the same branches except where the channel hash and a DIMM-select bit choose,
// and those are XORs of line bits. Lines of a block that agree in the low bits' share of them
// (their class) lie in one part, and their DIMM addresses are the class's high part OR the low
// part the line number sets; every field is an XOR of address bits, so a line's key is the
// class's high key XOR the table entries of its low part. Each class is located once per block
// through the full branch steps (Locate); each line's coordinates are then its own key, and the
// line is translated back from them through the full reverse steps (the part its channel and
// DIMM start in is found once per class, as the coordinates' channel and DIMM are the class's)
// and compared with its address.
#pragma once

#include <algorithm>

#include "host/memory/batch_decode_steps.h"

namespace sim {
namespace batch_detail {

constexpr uint32_t kBlockShift = 10;
constexpr uint64_t kBlockLines = 1ULL << kBlockShift;
// The low part of a DIMM address in a block: line bits below kBlockShift and the byte.
static_assert(kBlockShift + kLineShift <= 2 * BatchDecoder::kSliceBits, "two slices hold it");

// Whether every boundary falls on a block boundary and the hashed channel bit stays in the low
// bits, so that blocks decompose.
inline bool BlocksFit(const Setting& s) {
  constexpr uint64_t kBlockBytes = kBlockLines << kLineShift;
  const uint64_t bytes[] = {s.tolud, s.remap_base, s.remap_limit + 1, s.tom};
  for (uint64_t boundary : bytes) {
    if ((boundary & (kBlockBytes - 1)) != 0) {
      return false;
    }
  }
  const uint64_t lines[] = {s.channel_s_lines,          s.stacked_boundary_lines,
                            s.channels[0].dimm_l_lines, s.channels[0].dimm_s_lines,
                            s.channels[1].dimm_l_lines, s.channels[1].dimm_s_lines};
  for (uint64_t boundary : lines) {
    if ((boundary & (kBlockLines - 1)) != 0) {
      return false;
    }
  }
  return s.fast && (!s.hash || s.hash_lsb < kBlockShift);
}

// What the low bits of a line number give in one kind of block (channels interleaved or not):
// the class (bit 0 the hash's share of the logical channel, bits 1 and 2 the select bits' share
// of the logical DIMM in channel 0 and 1) and the low part of the DIMM address.
struct BlockLows {
  uint8_t line_class[kBlockLines];
  uint16_t dimm_address[kBlockLines];
};

inline void MakeBlockLows(const Setting& s, bool interleaved, BlockLows* lows) {
  for (uint64_t low = 0; low < kBlockLines; ++low) {
    uint32_t logical_channel = 0;
    const uint64_t line = interleaved ? InterleavedChannelLine(s, low, &logical_channel) : low;
    const uint64_t dimm_address = line << kLineShift | (low & 7) << 3;
    uint32_t line_class = logical_channel;
    for (uint32_t channel = 0; channel < 2; ++channel) {
      const Channel& c = s.channels[channel];
      if (c.select_position != 0) {
        line_class |= SelectedDimm(c, dimm_address) << (1 + channel);
      }
    }
    lows->line_class[low] = static_cast<uint8_t>(line_class);
    lows->dimm_address[low] = static_cast<uint16_t>(dimm_address);
  }
}

// One class of the lines of a block.
struct BlockClass {
  enum State : uint8_t { kUnknown, kPlaced, kElsewhere } state = kUnknown;
  uint16_t channel = 0;
  uint16_t dimm = 0;
  uint32_t shift = 0;
  const PartTables* tables = nullptr;
  uint64_t high_key = 0;
  const Part* first = nullptr;  // where the reverse direction starts for the class's coordinates
};

// The class of the line at `address` (low DIMM-address part `low`), through the full steps.
inline void LocateClass(const Setting& s, uint64_t address, uint64_t low, BlockClass* k) {
  Located at;
  if (Locate(s, address, &at) != Result::kPlaced) {
    k->state = BlockClass::kElsewhere;  // the full path decides these lines
    return;
  }
  const PartTables& t = *at.part->tables;
  k->state = BlockClass::kPlaced;
  k->channel = static_cast<uint16_t>(at.physical_channel);
  k->dimm = DimmSlotOf(s, at);
  k->shift = t.forward_shift;
  k->tables = &t;
  k->high_key = XorOfSlices(t.forward, (at.dimm_address ^ low) >> t.forward_shift);
  k->first = FirstPart(s, k->channel, k->dimm);
}

// The lines of the aligned block starting at `first`, each handed to `visit` (a SweptLine).
template <class Visit>
__attribute__((always_inline)) inline void VisitBlock(const Setting& s, const BlockLows& lows,
                                                      uint64_t first, const Visit& visit) {
  const uint64_t base = SweepAddress(s, first);
  BlockClass classes[8];
  for (uint64_t low = 0; low < kBlockLines; ++low) {
    BatchDecoder::SweptLine l;
    l.line = first + low;
    l.address = base | low << kLineShift | (low & 7) << 3;
    BlockClass& k = classes[lows.line_class[low]];
    const uint64_t dimm_low = lows.dimm_address[low];
    if (k.state == BlockClass::kUnknown) {
      LocateClass(s, l.address, dimm_low, &k);
    }
    l.placed = k.state == BlockClass::kPlaced;
    if (l.placed) {
      const uint64_t bits = dimm_low >> k.shift;
      KeyedCoordinates c;
      c.key = k.high_key ^ k.tables->forward[0][bits & 0xFF] ^ k.tables->forward[1][bits >> 8];
      c.channel = k.channel;
      c.dimm = k.dimm;
      Unpack(c.key, &c);
      l.coordinates = c;
      l.back_placed = k.first != nullptr && KeyFitsFirstPart(*k.first, c.key) &&
                      ReverseFrom<TableFields>(s, c, *k.first, &l.back) == Result::kPlaced;
    }
    visit(l);
  }
}

// Every line in [first, end), block by block (the lines before the first block and after the
// last one line by line), each handed to `visit`; BlocksFit(s) must hold. Returns the lines.
template <class Visit>
inline uint64_t VisitBlocks(const Setting& s, uint64_t first, uint64_t end, const Visit& visit) {
  const Setting local = s;  // a copy the visits cannot reach
  BlockLows interleaved, linear;
  MakeBlockLows(local, true, &interleaved);
  MakeBlockLows(local, false, &linear);
  const uint64_t head_end = std::min(end, (first + kBlockLines - 1) & ~(kBlockLines - 1));
  VisitLines<TableFields>(local, first, head_end, 1, visit);
  uint64_t block = head_end;
  for (; block + kBlockLines <= end; block += kBlockLines) {
    uint64_t memory = 0;
    const bool channels_interleave = !local.stacked &&
                                     MemoryOf(local, SweepAddress(local, block), &memory) &&
                                     (memory >> kLineShift) < 2 * local.channel_s_lines;
    VisitBlock(local, channels_interleave ? interleaved : linear, block, visit);
  }
  VisitLines<TableFields>(local, block, end, 1, visit);
  return end > first ? end - first : 0;
}

}  // namespace batch_detail
}  // namespace sim
