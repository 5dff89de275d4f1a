// The memory map a set of address-decode registers implies, for people: the system address map
// (DRAM below TOLUD, the MMIO hole, DRAM above 4 GB, the remap window, TOUUD) and how the
// channels, DIMMs and ranks share the DRAM behind it, with the map configuration of each part.
// Derived with the decoder's own geometry and configuration choice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/address_translation/address_translation.h"

namespace sim {

enum class MapKind : uint8_t {
  kDram,         // memory the processor reaches at this address
  kMmio,         // the MMIO hole below 4 GB: no DRAM answers there
  kRemapWindow,  // DRAM behind the hole, reached above the top of memory
  kReserved,     // DRAM a firmware user holds (stolen graphics memory, the SaNvsArea)
  kUnplaced,     // DRAM the decoder cannot place (a DIMM whose rows do not fit)
};

// [begin, end) in its address space, what lies there: a short name for pictures and a label
// that says it all.
struct MapBlock {
  uint64_t begin = 0;
  uint64_t end = 0;
  MapKind kind = MapKind::kDram;
  std::string name;
  std::string label;
};

// One DIMM of a channel.
struct MapDimm {
  unsigned slot = 0;  // physical slot
  bool dimm_l = true;
  uint32_t size_gb = 0;
  bool dual_rank = false;
  uint16_t width_bits = 8;
  bool high_density = false;
  uint32_t rows_per_rank = 0;
  bool rows_fit = true;  // false: the decoder places nothing in this DIMM
  std::string ranks;     // how its ranks are chosen
};

// One channel: its DIMMs and how they share the channel's lines (channel-local byte addresses).
struct MapChannel {
  unsigned channel = 0;  // physical channel
  bool channel_l = true;
  uint64_t bytes = 0;
  std::vector<MapDimm> dimms;
  std::vector<MapBlock> parts;
};

struct MemoryMapView {
  uint64_t tolud = 0;
  uint64_t tom = 0;
  uint64_t touud = 0;  // top of usable DRAM above 4 GB (4 GB when there is none)
  bool remap_active = false;
  uint64_t remap_base = 0;
  uint64_t remap_limit = 0;      // inclusive
  std::string memory_type;       // "DDR4", ...
  std::vector<MapBlock> system;  // system addresses, in address order
  std::vector<MapBlock> memory;  // DRAM (memory addresses): how the channels share it
  std::vector<MapChannel> channels;
};

MemoryMapView DescribeMemoryMap(const AddressDecodeRegisters& registers);

// Adds a range a firmware user holds in DRAM below TOLUD (stolen graphics memory, the SaNvsArea)
// to the system map, splitting the DRAM block it lies in.
void AddReservedRange(MemoryMapView* view, uint64_t begin, uint64_t end, const std::string& name,
                      const std::string& label);

// "2 GB", "64 MB", "500 bytes": the largest unit that divides the size.
std::string SizeText(uint64_t bytes);

}  // namespace sim
