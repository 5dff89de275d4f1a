// Register settings shared by the address-translation tests: the four reference settings and a
// builder for DIMM populations.
#pragma once

#include <cstdint>

#include "driver/address_translation/address_translation.h"

namespace at_test {

// DDR4, both channels one 8 GB single-rank x8 DIMM, rank interleaving, 2 GB below 4 GB with
// the rest of the low memory remapped above 16 GB.
inline AddressDecodeRegisters SettingA() {
  AddressDecodeRegisters R = {};
  R.Tolud = 0x80000000;
  R.RemapBase = 0x400000000;
  R.RemapLimit = 0x47FF00000;
  R.Tom = 0x400000000;
  R.ChannelHash = 0;
  R.InterChannelDecode = 0x00008000;
  R.IntraChannelDecode[0] = R.IntraChannelDecode[1] = 0x10;
  R.DimmDecode[0] = R.DimmDecode[1] = 0x8;
  return R;
}

// A with channel hashing on byte-address bits 6 and 12.
inline AddressDecodeRegisters SettingB() {
  AddressDecodeRegisters R = SettingA();
  R.ChannelHash = 0x10001040;
  return R;
}

// A in stacked mode with an 8 GB boundary.
inline AddressDecodeRegisters SettingC() {
  AddressDecodeRegisters R = SettingA();
  R.InterChannelDecode = 0x03008100;
  return R;
}

// DDR4, both channels two 8 GB single-rank x8 DIMMs.
inline AddressDecodeRegisters SettingD() {
  AddressDecodeRegisters R = {};
  R.Tolud = 0x80000000;
  R.RemapBase = 0x800000000;
  R.RemapLimit = 0x87FF00000;
  R.Tom = 0x800000000;
  R.InterChannelDecode = 0x00010000;
  R.IntraChannelDecode[0] = R.IntraChannelDecode[1] = 0x10;
  R.DimmDecode[0] = R.DimmDecode[1] = 0x00080008;
  return R;
}

struct Dimm {
  uint32_t gb = 0;
  uint32_t width_code = 0;  // 0 = x8, 1 = x16, 2 = x32
  bool dual_rank = false;
  bool high_density = false;
};

inline uint32_t DimmDecodeOf(Dimm l, Dimm s = {}) {
  return l.gb | l.width_code << 8 | (l.dual_rank ? 1u : 0u) << 10 |
         (l.high_density ? 1u : 0u) << 11 | s.gb << 16 | s.width_code << 24 |
         (s.dual_rank ? 1u : 0u) << 26 | (s.high_density ? 1u : 0u) << 27;
}

struct Controls {
  bool rank_interleave = false;
  bool enhanced_interleave = false;
  bool high_order = false;
  uint32_t high_order_bit = 0;
  bool dimm_l_map = false;
};

inline uint32_t IntraOf(Controls c) {
  return (c.dimm_l_map ? 1u : 0u) | (c.rank_interleave ? 1u : 0u) << 4 |
         (c.enhanced_interleave ? 1u : 0u) << 8 | (c.high_order ? 1u : 0u) << 24 |
         c.high_order_bit << 28;
}

inline uint32_t GbOf(uint32_t dimm_decode) {
  return (dimm_decode & 0x3F) + ((dimm_decode >> 16) & 0x3F);
}

// Memory map for total DRAM of the channels: below 2 GB nothing is hidden; above, 2 GB below
// 4 GB and the memory behind the hole remapped above the top of memory (or 4 GB).
inline void SetMemoryMap(AddressDecodeRegisters* R, uint64_t total_gb) {
  const uint64_t total = total_gb << 30;
  R->Tom = total;
  if (total <= 0x80000000ULL) {
    R->Tolud = static_cast<uint32_t>(total);
    R->RemapBase = 0x7FFFF00000ULL;  // window off: limit below base
    R->RemapLimit = 0;
    return;
  }
  R->Tolud = 0x80000000;
  const uint64_t hidden = (total < 0x100000000ULL ? total : 0x100000000ULL) - R->Tolud;
  R->RemapBase = total > 0x100000000ULL ? total : 0x100000000ULL;
  R->RemapLimit = R->RemapBase + hidden - 0x100000;
}

// Two channels (channel 1 may be empty). Channel 0 must be the larger one.
inline AddressDecodeRegisters Population(uint32_t ddr_type, uint32_t dimms0, uint32_t dimms1,
                                         Controls c0, Controls c1, uint32_t hash = 0,
                                         uint32_t stacked_bits = 0) {
  AddressDecodeRegisters R = {};
  R.InterChannelDecode = ddr_type | GbOf(dimms1) << 12 | stacked_bits;
  R.IntraChannelDecode[0] = IntraOf(c0);
  R.IntraChannelDecode[1] = IntraOf(c1);
  R.DimmDecode[0] = dimms0;
  R.DimmDecode[1] = dimms1;
  R.ChannelHash = hash;
  SetMemoryMap(&R, GbOf(dimms0) + GbOf(dimms1));
  return R;
}

}  // namespace at_test
