// A decoder for many addresses of one register setting: the masks of every DIMM part (which
// DIMM-address bits feed which coordinate, and their XOR partners) are derived once, and each
// address is then decoded by gathering and scattering bits (PEXT/PDEP where the processor has
// BMI2, a portable loop elsewhere), or, for the many lines of a sweep, from byte tables built
// from the masks once (every field is an XOR of address bits, so a field's value is the XOR of
// the values of the address's 8-bit slices). It gives exactly the driver cores' answers: parts it
// has no masks for (high-order rank interleave, three-quarter density devices, dual-rank DIMMs
// without rank interleave, layouts whose partners do not line up) and every DRAM input it cannot
// confirm are handed to the cores. The protocol's services do not use it: they read the
// registers on every call.
#pragma once

#include <cstdint>
#include <memory>

#include "host/memory/dram_translation.h"

namespace sim {

class BatchDecoder {
 public:
  // kBest: PEXT/PDEP when the processor has BMI2 (and POPCNT) and runs them faster than the
  // portable runs (measured once per process); kBmi2: whenever it has them; kPortable: never.
  // kTables: no gathering, each part's maps read from byte tables (built once per decoder, a
  // fraction of a millisecond: for a sweep), else as kBest where a part's maps do not fit them.
  enum class BitInstructions { kBest, kBmi2, kPortable, kTables };

  explicit BatchDecoder(const AddressDecodeRegisters& registers,
                        BitInstructions instructions = BitInstructions::kBest);

  bool SystemToDram(uint64_t address, DramCoordinates* out) const;
  // As the cores: an address is given only when it decodes back to the same coordinates.
  bool DramToSystem(const DramCoordinates& in, uint64_t* address) const;
  // The address built from the coordinates, without decoding it back: for a caller that has
  // just decoded `in` from the address it compares the result with (a round trip), where the
  // two answers agree on whether it comes back.
  bool DramToSystemUnchecked(const DramCoordinates& in, uint64_t* address) const;

  // The round trips of the lines first, first + stride, ... below `end`, each at its system
  // address with the 8-byte word varied by the line number (as the sweep checks them):
  // `slow(line, address, context)` is called for every line the fast path does not bring
  // back to its own address by itself (the caller decides those through the full path). With
  // the tables and stride 1 the lines go block by block (batch_block_sweep.h). Returns the lines
  // checked.
  using SlowLine = void (*)(uint64_t line, uint64_t address, void* context);
  uint64_t RoundTripLines(uint64_t first, uint64_t end, uint64_t stride, SlowLine slow,
                          void* context) const;

  // One line of a sweep as the decoder's own steps answer it: `placed` when they decoded the
  // line's address to `coordinates`, then `back_placed` when they built an address from those
  // (`back`, not decoded again).
  struct SweptLine {
    uint64_t line = 0;
    uint64_t address = 0;
    bool placed = false;
    DramCoordinates coordinates;
    bool back_placed = false;
    uint64_t back = 0;
  };
  // Every line in [first, end) through the steps RoundTripLines takes with stride 1, each handed
  // to `visit`: the sweep's own answers, for holding them against the cores.
  using LineVisit = void (*)(const SweptLine& line, void* context);
  void VisitLines(uint64_t first, uint64_t end, LineVisit visit, void* context) const;

  // Whether the PEXT/PDEP path or the byte tables are in use, and whether any part of the
  // setting is decoded here (false: every call goes to the cores).
  bool uses_bmi2() const { return path_ == Path::kBmi2; }
  bool uses_tables() const { return path_ == Path::kTables; }
  bool has_fast_parts() const;

  // A mask to gather bits by (the bits in ascending order packed into the low bits) or scatter
  // them back: its bits, and the same as runs of consecutive bits for processors without BMI2.
  static constexpr unsigned kMaxRuns = 4;
  struct BitMask {
    uint64_t bits = 0;
    uint8_t run_count = 0;
    uint8_t run_position[kMaxRuns] = {};  // lowest mask bit of the run
    uint8_t run_first[kMaxRuns] = {};     // its place in the packed value
    uint8_t run_length[kMaxRuns] = {};
  };
  // One coordinate field: value = gather(D, source) XOR scatter(gather(D, partner), target).
  struct Field {
    BitMask source, partner, target;
    uint64_t width_mask = 0;  // the values the field can hold
  };
  // One part's maps as tables over 8-bit slices: forward[k][v] is the packed key (rank, bank
  // group, bank, row and column) of the DIMM address v << (forward_shift + 8 k), reverse[k][v]
  // the channel line of the key v << 8 k.
  static constexpr unsigned kSliceBits = 8;
  static constexpr unsigned kTableSlices = 5;
  struct PartTables {
    uint32_t forward_shift = 0;  // the lowest DIMM-address bit any field reads
    uint64_t forward[kTableSlices][1u << kSliceBits] = {};
    uint64_t reverse[kTableSlices][1u << kSliceBits] = {};
  };
  // One DIMM in one part of its channel.
  struct Part {
    bool fast = false;  // false: decoded by the cores
    bool fits = true;   // false: the DIMM's rows do not fit, nothing translates
    uint32_t row_mask = 0;
    uint32_t row_count = 0;     // accepted by the reverse direction
    uint32_t column_limit = 0;  // 2^column bits
    bool dual_rank = false;
    BitMask row_source;
    Field column, bank, bank_group, rank;
    std::shared_ptr<const PartTables> tables;  // for kTables
  };
  struct Channel {
    bool fast = false;
    uint64_t dimm_l_lines = 0;
    uint64_t dimm_s_lines = 0;
    uint32_t dimm_l_map = 0;
    uint32_t select_position = 0;  // 0: the DIMMs lie one after the other
    uint32_t select_partner = 0;
    Part alternating[2];  // by logical DIMM, where the DIMMs alternate
    Part upper;           // DIMM L above that region
    Part sequential[2];   // by logical DIMM, when they lie one after the other
  };
  struct Setting {
    bool fast = false;
    uint64_t tolud = 0, remap_base = 0, remap_limit = 0, tom = 0;
    bool remap_active = false;
    bool stacked = false, stacked_swap = false;
    uint64_t stacked_boundary_lines = 0;
    uint64_t channel_s_lines = 0;
    uint32_t channel_l_map = 0;
    bool hash = false;
    uint32_t hash_lsb = 0;
    uint64_t hash_mask = 0;  // line bits, HashLsb included
    uint64_t hash_mask_for_reverse = 0;
    Channel channels[2];
  };

  // The masks derived for the setting (the benchmarks' bound kernel reads them).
  const Setting& setting() const { return setting_; }

 private:
  // DRAM -> system where the gathering path cannot decide: the unchecked path, then the decode
  // back.
  bool DramToSystemThroughCores(const DramCoordinates& in, uint64_t* address) const;

  enum class Path { kTables, kBmi2, kPortable };

  AddressDecodeRegisters registers_;
  Setting setting_;
  Path path_ = Path::kPortable;
};

}  // namespace sim
