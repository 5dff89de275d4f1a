// The board's memory population and the address-decode registers it puts into the machine.
//
// A board gives its memory either as raw AddressDecodeRegisters values or by meaning (memory
// type, channels with their DIMMs, interleave options, TOLUD), from which the registers are
// derived the way the memory controller's set-up code would program them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/address_translation/address_translation.h"

namespace sim {

class FieldReader;
class Machine;

enum class DdrType : uint8_t { kDdr4 = 0, kDdr3 = 1, kLpddr3 = 2, kLowPower = 3 };

struct MemoryDimm {
  uint32_t size_gb = 0;  // 0 = empty slot
  uint32_t width = 8;    // device width in bits: 8, 16 or 32
  uint32_t ranks = 1;    // 1 or 2
  bool high_density = false;
};

struct MemoryChannel {
  std::array<MemoryDimm, 2> slots;  // physical slots 0 and 1
  bool rank_interleave = true;
  bool enhanced_interleave = true;
  bool high_order_rank_interleave = false;
  uint32_t high_order_rank_bit = 0;  // 0..7: the rank is DIMM-address bit 20 + this
};

// One 8 GB single-rank x8 DIMM in slot 0.
inline MemoryChannel DefaultMemoryChannel() {
  MemoryChannel channel;
  channel.slots[0].size_gb = 8;
  return channel;
}

// Default: the default board's desktop population, two DDR4 channels with one 8 GB single-rank
// x8 DIMM each, rank and enhanced interleaving, channel hashing on byte-address bits 6 and 12,
// 2 GB of DRAM below 4 GB.
struct MemoryConfig {
  bool raw = false;                       // `registers` holds the values as given
  AddressDecodeRegisters registers = {};  // used when raw
  DdrType type = DdrType::kDdr4;
  std::array<MemoryChannel, 2> channels = {DefaultMemoryChannel(), DefaultMemoryChannel()};
  bool stacked = false;       // channels one after the other, boundary = channel L's size
  bool stacked_swap = false;  // in stacked mode, channel S below the boundary
  bool channel_hash = true;
  uint32_t hash_mask = 0x1040;  // byte-address bits 19:6 folded into the channel choice
  uint32_t hash_lsb = 0;        // line bit 0..3 that carries the channel choice
  uint32_t tolud = 0x80000000;  // top of DRAM below 4 GB (1 MB granular)
};

// "DDR4", "DDR3", "LPDDR3" or "LP": the board file's name of an InterChannelDecode memory type.
const char* MemoryTypeName(uint32_t type);

// The register values of a memory configuration (raw ones as given).
AddressDecodeRegisters DecodeRegistersOf(const MemoryConfig& config);

// Reads the board file's [memory] table. Errors go through the reader; false on error.
bool ParseMemoryConfig(FieldReader& memory_table, MemoryConfig* out);

// Writes the decode registers where the driver reads them: host-bridge registers 0x90-0xA4 and
// 0xBC (TOLUD; for a population its address bits only, the lock bit kept), MCHBAR +
// 0x5000-0x5010 and + 0x5024. Call it after the host bridge's own registers are set.
void ApplyMemoryConfig(const MemoryConfig& config, Machine& machine);

// The names of the AddressDecodeRegisters fields, in structure order.
extern const std::array<const char*, 10> kDecodeRegisterNames;
// Sets one field by its name; false for an unknown name or a value too wide for the field.
bool SetDecodeRegister(AddressDecodeRegisters* registers, const std::string& name, uint64_t value);
uint64_t GetDecodeRegister(const AddressDecodeRegisters& registers, size_t index);

}  // namespace sim
