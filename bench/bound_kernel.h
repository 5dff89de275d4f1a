// The bound: the least work one round trip (system address -> DRAM coordinates -> system
// address) has to do for a register setting whose parts the batch decoder has masks for, written
// plainly: the remap window and the MMIO hole, the channel (its hash parity), the DIMM, then one
// PEXT per coordinate field with its XOR partners, and back with one PDEP per field (or, as a
// second bound, one shift and mask per run of each field's bits). It reads
// the masks the batch decoder derived, and decides nothing the decoder would hand to the cores:
// the benchmarks compare the project's paths with it, and check it against the decoder first.
#pragma once

#if !defined(__BMI2__) || !defined(__POPCNT__)
#error "the bound kernel is compiled with -mbmi2 -mpopcnt (bench/CMakeLists.txt)"
#endif

#include <immintrin.h>

#include <cstdint>

#include "host/memory/batch_decoder.h"

namespace bound {

using Setting = sim::BatchDecoder::Setting;
using Part = sim::BatchDecoder::Part;
using Field = sim::BatchDecoder::Field;

// Whether the bound covers a setting: an active remap window, every part on the gathering path.
inline bool Covers(const Setting& s) {
  if (!s.fast || !s.remap_active) {
    return false;
  }
  for (const auto& c : s.channels) {
    for (const Part* p :
         {&c.alternating[0], &c.alternating[1], &c.upper, &c.sequential[0], &c.sequential[1]}) {
      if (p->row_count != 0 && (!p->fast || !p->fits)) {
        return false;
      }
    }
  }
  return true;
}

// The two ways to move a field's bits: one PEXT/PDEP per mask, or one shift and mask per run of
// consecutive mask bits (faster on processors that run PEXT/PDEP in microcode).
struct Pext {
  static uint64_t Gather(uint64_t value, const sim::BatchDecoder::BitMask& mask) {
    return _pext_u64(value, mask.bits);
  }
  static uint64_t Scatter(uint64_t value, const sim::BatchDecoder::BitMask& mask) {
    return _pdep_u64(value, mask.bits);
  }
};
struct Runs {
  static uint64_t Gather(uint64_t value, const sim::BatchDecoder::BitMask& mask) {
    uint64_t result = 0;
    for (unsigned i = 0; i < mask.run_count; ++i) {
      result |= ((value >> mask.run_position[i]) & ((1ULL << mask.run_length[i]) - 1))
                << mask.run_first[i];
    }
    return result;
  }
  static uint64_t Scatter(uint64_t value, const sim::BatchDecoder::BitMask& mask) {
    uint64_t result = 0;
    for (unsigned i = 0; i < mask.run_count; ++i) {
      result |= ((value >> mask.run_first[i]) & ((1ULL << mask.run_length[i]) - 1))
                << mask.run_position[i];
    }
    return result;
  }
};

template <class Bits>
__attribute__((always_inline)) inline uint64_t Get(uint64_t d, const Field& f) {
  return Bits::Gather(d, f.source) ^ Bits::Scatter(Bits::Gather(d, f.partner), f.target);
}

template <class Bits>
__attribute__((always_inline)) inline uint64_t Put(uint64_t d, const Field& f, uint64_t value) {
  return Bits::Scatter(value ^ Bits::Scatter(Bits::Gather(d, f.partner), f.target), f.source);
}

// System address -> coordinates; false for the hole and above Tom.
template <class Bits>
__attribute__((always_inline)) inline bool Forward(const Setting& s, uint64_t address,
                                                   sim::DramCoordinates* out) {
  uint64_t memory = address;
  if (address >= s.remap_base && address <= s.remap_limit) {
    memory = address - s.remap_base + s.tolud;
  } else if (address >= s.tolud && address <= s.tolud + (s.remap_limit - s.remap_base)) {
    return false;
  }
  uint64_t line = memory >> 6;
  if (line >= s.tom >> 6) {
    return false;
  }
  uint32_t channel = 0;
  if (s.stacked) {
    const bool above = line >= s.stacked_boundary_lines;
    line -= above ? s.stacked_boundary_lines : 0;
    channel = (above ? 1 : 0) ^ (s.stacked_swap ? 1 : 0);
  } else if (line < 2 * s.channel_s_lines) {
    const uint32_t lsb = s.hash ? s.hash_lsb : 0;
    channel = static_cast<uint32_t>(__builtin_parityll(line & (s.hash ? s.hash_mask : 1)));
    line = ((line & ~(1ULL << lsb)) | ((line & 1) << lsb)) >> 1;
  } else {
    line -= s.channel_s_lines;
  }
  channel ^= s.channel_l_map;
  const auto& c = s.channels[channel];
  const Part* part;
  uint32_t dimm = 0;
  if (c.select_position != 0 && line < 2 * c.dimm_s_lines) {
    const uint64_t d = line << 6;
    dimm = static_cast<uint32_t>(
        ((d >> c.select_position) ^ (c.select_partner != 0 ? d >> c.select_partner : 0)) & 1);
    part = &c.alternating[dimm];
  } else if (c.select_position != 0) {
    line -= c.dimm_s_lines;
    part = &c.upper;
  } else if (line < c.dimm_l_lines) {
    part = &c.sequential[0];
  } else {
    line -= c.dimm_l_lines;
    dimm = 1;
    part = &c.sequential[1];
  }
  const uint64_t d = line << 6 | (address & 63);
  out->channel = static_cast<uint16_t>(channel);
  out->dimm = static_cast<uint16_t>(dimm ^ c.dimm_l_map);
  out->rank = static_cast<uint16_t>(Get<Bits>(d, part->rank));
  out->bank_group = static_cast<uint16_t>(Get<Bits>(d, part->bank_group));
  out->bank = static_cast<uint16_t>(Get<Bits>(d, part->bank));
  out->row = static_cast<uint32_t>(Bits::Gather(d, part->row_source)) & part->row_mask;
  out->column = static_cast<uint16_t>(Get<Bits>(d, part->column));
  return true;
}

// Coordinates -> system address, for coordinates Forward produced.
template <class Bits>
__attribute__((always_inline)) inline uint64_t Reverse(const Setting& s,
                                                       const sim::DramCoordinates& in) {
  const auto& c = s.channels[in.channel];
  const uint32_t dimm = in.dimm ^ c.dimm_l_map;
  auto build = [&](const Part& p) {
    uint64_t d = Bits::Scatter(in.row, p.row_source);
    d |= Put<Bits>(d, p.column, in.column);
    const uint64_t row_and_column = d;
    d |= Put<Bits>(row_and_column, p.bank, in.bank) |
         Put<Bits>(row_and_column, p.bank_group, in.bank_group) |
         Put<Bits>(row_and_column, p.rank, in.rank);
    return d >> 6;
  };
  uint64_t line;
  if (c.select_position == 0) {
    line = build(c.sequential[dimm]) + (dimm != 0 ? c.dimm_l_lines : 0);
  } else {
    line = build(c.alternating[dimm]);
    if (line < 2 * c.dimm_s_lines) {
      const uint64_t partner = c.select_partner != 0 ? line >> (c.select_partner - 6) : 0;
      line |= ((dimm ^ partner) & 1) << (c.select_position - 6);
    } else {
      line = build(c.upper) + c.dimm_s_lines;
    }
  }
  const uint32_t logical = in.channel ^ s.channel_l_map;
  if (s.stacked) {
    line += (logical ^ (s.stacked_swap ? 1 : 0)) != 0 ? s.stacked_boundary_lines : 0;
  } else if (line >= s.channel_s_lines) {
    line += s.channel_s_lines;
  } else {
    const uint32_t lsb = s.hash ? s.hash_lsb : 0;
    uint64_t doubled = line << 1;
    doubled = ((doubled & ~1ULL) | ((doubled >> lsb) & 1)) & ~(1ULL << lsb);
    const uint64_t parity =
        s.hash ? static_cast<uint64_t>(__builtin_parityll(doubled & s.hash_mask_for_reverse)) : 0;
    line = doubled | ((parity ^ logical) << lsb);
  }
  uint64_t memory = line << 6;
  if (memory >= s.tolud && memory <= s.tolud + (s.remap_limit - s.remap_base)) {
    memory = memory - s.tolud + s.remap_base;
  }
  return memory | static_cast<uint64_t>(in.column & 7) << 3;
}

// The system address of a memory line, as the sweep visits it (the 8-byte word varied by the
// line number).
inline uint64_t LineAddress(const Setting& s, uint64_t line) {
  const uint64_t memory = line << 6;
  const uint64_t hole_end = s.tolud + (s.remap_limit - s.remap_base);
  return (memory >= s.tolud && memory <= hole_end ? memory - s.tolud + s.remap_base : memory) |
         (line & 7) << 3;
}

// DRAM -> system with the decode back, for coordinates Forward produced.
template <class Bits>
__attribute__((always_inline)) inline bool ReverseChecked(const Setting& s,
                                                          const sim::DramCoordinates& in,
                                                          uint64_t* address) {
  *address = Reverse<Bits>(s, in);
  sim::DramCoordinates back;
  return Forward<Bits>(s, *address, &back) && sim::SameCoordinates(back, in);
}

// One round trip: whether the address comes back.
template <class Bits>
__attribute__((always_inline)) inline bool RoundTrip(const Setting& s, uint64_t address) {
  sim::DramCoordinates c;
  return Forward<Bits>(s, address, &c) && Reverse<Bits>(s, c) == address;
}

}  // namespace bound
