#include "host/memory/memory_map.h"

#include "host/board/memory_board.h"
#include "host/text/hex.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

constexpr uint64_t k4Gb = 1ULL << 32;
constexpr uint64_t kGbShift = 30;

uint32_t Field(uint32_t value, uint32_t mask, uint32_t shift) {
  return (value & mask) >> shift;
}
bool Flag(uint32_t value, uint32_t mask) {
  return (value & mask) != 0;
}

void Add(std::vector<MapBlock>* blocks, uint64_t begin, uint64_t end, MapKind kind,
         const std::string& name, const std::string& label) {
  if (end > begin) {
    blocks->push_back({begin, end, kind, name, label});
  }
}

// The system address map from the masked memory-map registers.
void DescribeSystem(MemoryMapView* view) {
  const uint64_t low_top = std::min(view->tolud, view->tom);
  Add(&view->system, 0, low_top, MapKind::kDram, "DRAM", "DRAM below TOLUD");
  if (view->tolud < k4Gb) {
    Add(&view->system, view->tolud, k4Gb, MapKind::kMmio, "MMIO hole",
        view->remap_active ? "MMIO hole: the DRAM behind it is reached through the remap window"
                           : "MMIO hole");
  }
  uint64_t high_top = view->tom;
  if (view->remap_active && view->remap_base > k4Gb) {
    high_top = std::min(high_top, view->remap_base);
  }
  Add(&view->system, k4Gb, high_top, MapKind::kDram, "DRAM", "DRAM above 4 GB");
  if (view->remap_active) {
    const uint64_t size = view->remap_limit + 1 - view->remap_base;
    Add(&view->system, view->remap_base, view->remap_limit + 1, MapKind::kRemapWindow,
        "remap window",
        "remap window: DRAM at memory addresses " + Hex(view->tolud) + "-" +
            Hex(view->tolud + size - 1));
  }
  std::sort(view->system.begin(), view->system.end(),
            [](const MapBlock& a, const MapBlock& b) { return a.begin < b.begin; });
}

// How the two channels share the memory addresses.
void DescribeChannelSharing(const AddressDecodeRegisters& r, MemoryMapView* view) {
  const uint32_t inter = r.InterChannelDecode;
  const unsigned channel_l = Flag(inter, kInterChannelDecodeChannelLMap) ? 1 : 0;
  const unsigned channel_s = channel_l ^ 1;
  const uint64_t channel_s_bytes =
      static_cast<uint64_t>(
          Field(inter, kInterChannelDecodeChannelSSize, kInterChannelDecodeChannelSSizeShift))
      << kGbShift;
  if (Flag(inter, kInterChannelDecodeStackedMode)) {
    const uint64_t boundary = (1ULL << kGbShift) << Field(inter, kInterChannelDecodeStackedBoundary,
                                                          kInterChannelDecodeStackedBoundaryShift);
    const unsigned below = Flag(inter, kInterChannelDecodeStackedSwap) ? channel_s : channel_l;
    Add(&view->memory, 0, std::min(boundary, view->tom), MapKind::kDram,
        "channel " + std::to_string(below),
        "channel " + std::to_string(below) + " (stacked below the boundary)");
    Add(&view->memory, boundary, view->tom, MapKind::kDram, "channel " + std::to_string(below ^ 1),
        "channel " + std::to_string(below ^ 1) + " (stacked above the boundary)");
    return;
  }
  std::string alternate = "channels 0 and 1 alternate line by line";
  if (Flag(r.ChannelHash, kChannelHashEnable)) {
    const uint32_t mask = Field(r.ChannelHash, kChannelHashMask, kChannelHashMaskShift);
    std::string bits;
    for (unsigned line_bit = 0; line_bit < 14; ++line_bit) {
      if (Flag(mask, 1u << line_bit)) {
        bits += (bits.empty() ? "" : ", ") + std::to_string(line_bit + kLineShift);
      }
    }
    alternate += ", hashed on address bits " + (bits.empty() ? std::string("none") : bits) +
                 " (line bit " +
                 std::to_string(Field(r.ChannelHash, kChannelHashLsb, kChannelHashLsbShift)) + ")";
  }
  const uint64_t shared = std::min(2 * channel_s_bytes, view->tom);
  Add(&view->memory, 0, shared, MapKind::kDram, "channels alternate", alternate);
  Add(&view->memory, shared, view->tom, MapKind::kDram,
      "channel " + std::to_string(channel_l) + " alone",
      "channel " + std::to_string(channel_l) + " alone (the larger channel)");
}

MapDimm DescribeDimm(uint32_t type, unsigned slot, bool dimm_l, uint32_t lines, bool dual_rank,
                     uint16_t width_bits, bool high_density) {
  MapDimm dimm;
  dimm.slot = slot;
  dimm.dimm_l = dimm_l;
  dimm.size_gb = lines >> kLinesPerGbShift;
  dimm.dual_rank = dual_rank;
  dimm.width_bits = width_bits;
  dimm.high_density = high_density;
  dimm.rows_per_rank = DimmRowCount(type, lines, dual_rank, high_density, width_bits);
  dimm.rows_fit = dimm.rows_per_rank <= RowFieldRowCount(type);
  return dimm;
}

std::string RanksText(const MapDimm& dimm, uint32_t intra, uint8_t configuration) {
  if (!dimm.dual_rank) {
    return "one rank";
  }
  if (Flag(intra, kIntraChannelDecodeHighOrderRankInterleave)) {
    return "rank = DIMM-address bit " +
           std::to_string(20 + Field(intra, kIntraChannelDecodeHighOrderRankPosition,
                                     kIntraChannelDecodeHighOrderRankPositionShift)) +
           " (high-order rank interleave)";
  }
  if (!Flag(intra, kIntraChannelDecodeRankInterleave)) {
    return "rank 1 is the DIMM's upper half";
  }
  const unsigned position = DramBitMapTable[configuration][kBitMapRank];
  if (position == 0) {
    return "configuration " + std::to_string(configuration) + " has no rank bit";
  }
  return "ranks alternate on DIMM-address bit " + std::to_string(position);
}

std::string DimmText(const MapDimm& dimm, const char* type) {
  return "slot " + std::to_string(dimm.slot) + " (DIMM " + (dimm.dimm_l ? "L" : "S") + ", " +
         std::to_string(dimm.size_gb) + " GB " + (dimm.dual_rank ? "dual" : "single") + "-rank x" +
         std::to_string(dimm.width_bits) + (dimm.high_density ? " high-density " : " ") + type +
         ")";
}

MapChannel DescribeChannel(const AddressDecodeRegisters& r, unsigned channel) {
  const uint32_t type = Field(r.InterChannelDecode, kInterChannelDecodeDdrType, 0);
  const uint32_t intra = r.IntraChannelDecode[channel];
  const ChannelGeometry g = DeriveChannelGeometry(intra, r.DimmDecode[channel]);
  const bool rank_interleave = Flag(intra, kIntraChannelDecodeRankInterleave);
  const unsigned slot_l = Flag(intra, kIntraChannelDecodeDimmLMap) ? 1 : 0;
  MapChannel view;
  view.channel = channel;
  view.channel_l =
      (Flag(r.InterChannelDecode, kInterChannelDecodeChannelLMap) ? 1u : 0u) == channel;
  view.bytes = (static_cast<uint64_t>(g.DimmLLines) + g.DimmSLines) << kLineShift;
  if (g.DimmCount == 0) {
    return view;
  }
  const char* type_name = MemoryTypeName(type);
  view.dimms.push_back(DescribeDimm(type, slot_l, true, g.DimmLLines, g.DimmLDualRank,
                                    g.DimmLWidthBits, g.DimmLHighDensity));
  if (g.DimmCount == 2) {
    view.dimms.push_back(DescribeDimm(type, slot_l ^ 1, false, g.DimmSLines, g.DimmSDualRank,
                                      g.DimmSWidthBits, g.DimmSHighDensity));
  }
  auto select = [&](bool interleaved) {
    return SelectMapConfiguration(static_cast<uint16_t>(type), g.DimmCount, g.RankCount,
                                  g.DimmLDualRank, g.HighDensityX8Count, g.DimmLHighDensity,
                                  g.DimmLWidthBits, g.SameWidth, rank_interleave, interleaved);
  };
  auto refine = [](uint8_t configuration, const MapDimm& dimm) {
    return RefineMapConfiguration(configuration, dimm.dual_rank, dimm.high_density,
                                  dimm.width_bits);
  };
  auto part_kind = [](const MapDimm& dimm) {
    return dimm.rows_fit ? MapKind::kDram : MapKind::kUnplaced;
  };
  auto part_text = [&](MapDimm& dimm, uint8_t configuration) {
    dimm.ranks = RanksText(dimm, intra, configuration);
    std::string text = DimmText(dimm, type_name) + ", configuration " +
                       std::to_string(configuration) + ", " + dimm.ranks;
    if (!dimm.rows_fit) {
      text += "; not translated: " + std::to_string(dimm.rows_per_rank) +
              " rows per rank do not fit the row field";
    }
    return text;
  };

  const uint64_t l_bytes = static_cast<uint64_t>(g.DimmLLines) << kLineShift;
  const uint64_t s_bytes = static_cast<uint64_t>(g.DimmSLines) << kLineShift;
  const uint8_t first = select(true);
  const unsigned select_position = rank_interleave ? DramBitMapTable[first][kBitMapDimmSelect] : 0;
  MapDimm& dimm_l = view.dimms[0];
  if (select_position != 0 && g.DimmCount == 2) {
    MapDimm& dimm_s = view.dimms[1];
    const std::string both = "slots " + std::to_string(dimm_l.slot) + " and " +
                             std::to_string(dimm_s.slot) + " alternate on DIMM-address bit " +
                             std::to_string(select_position) + ": ";
    Add(&view.parts, 0, 2 * s_bytes,
        dimm_l.rows_fit && dimm_s.rows_fit ? MapKind::kDram : MapKind::kUnplaced,
        "slots " + std::to_string(dimm_l.slot) + ", " + std::to_string(dimm_s.slot) + " alternate",
        both + part_text(dimm_l, refine(first, dimm_l)) + "; " +
            part_text(dimm_s, refine(first, dimm_s)));
    Add(&view.parts, 2 * s_bytes, l_bytes + s_bytes, part_kind(dimm_l),
        "slot " + std::to_string(dimm_l.slot) + " (rest)",
        "the rest of " + part_text(dimm_l, refine(select(false), dimm_l)));
  } else {
    Add(&view.parts, 0, l_bytes, part_kind(dimm_l), "slot " + std::to_string(dimm_l.slot),
        part_text(dimm_l, refine(first, dimm_l)));
    if (g.DimmCount == 2) {
      MapDimm& dimm_s = view.dimms[1];
      Add(&view.parts, l_bytes, l_bytes + s_bytes, part_kind(dimm_s),
          "slot " + std::to_string(dimm_s.slot), part_text(dimm_s, refine(first, dimm_s)));
    }
  }
  return view;
}

}  // namespace

MemoryMapView DescribeMemoryMap(const AddressDecodeRegisters& r) {
  MemoryMapView view;
  view.tolud = r.Tolud & kHostBridgeToludAddressMask;
  view.tom = r.Tom & kHostBridgeMemoryMapAddressMask;
  view.remap_base = r.RemapBase & kHostBridgeMemoryMapAddressMask;
  view.remap_limit =
      (r.RemapLimit & kHostBridgeMemoryMapAddressMask) | kHostBridgeRemapLimitLowBits;
  view.remap_active = view.remap_limit > view.remap_base;
  view.touud = std::max(view.tom, k4Gb);
  if (view.remap_active) {
    view.touud = std::max(view.touud, view.remap_limit + 1);
  }
  view.memory_type = MemoryTypeName(Field(r.InterChannelDecode, kInterChannelDecodeDdrType, 0));
  DescribeSystem(&view);
  DescribeChannelSharing(r, &view);
  for (unsigned channel = 0; channel < 2; ++channel) {
    view.channels.push_back(DescribeChannel(r, channel));
  }
  return view;
}

void AddReservedRange(MemoryMapView* view, uint64_t begin, uint64_t end, const std::string& name,
                      const std::string& label) {
  for (size_t i = 0; i < view->system.size(); ++i) {
    const MapBlock block = view->system[i];
    if (block.kind != MapKind::kDram || begin < block.begin || end > block.end || end <= begin) {
      continue;
    }
    std::vector<MapBlock> pieces;
    Add(&pieces, block.begin, begin, block.kind, block.name, block.label);
    Add(&pieces, begin, end, MapKind::kReserved, name, label);
    Add(&pieces, end, block.end, block.kind, block.name, block.label);
    view->system.erase(view->system.begin() + static_cast<ptrdiff_t>(i));
    view->system.insert(view->system.begin() + static_cast<ptrdiff_t>(i), pieces.begin(),
                        pieces.end());
    return;
  }
}

std::string SizeText(uint64_t bytes) {
  struct Unit {
    uint32_t shift;
    const char* name;
  };
  const Unit units[] = {{40, "TB"}, {30, "GB"}, {20, "MB"}, {10, "KB"}};
  for (const Unit& unit : units) {
    const uint64_t size = 1ULL << unit.shift;
    if (bytes < size) {
      continue;
    }
    if (bytes % size == 0) {
      return std::to_string(bytes / size) + " " + unit.name;
    }
    // Not a whole number of the unit: one decimal.
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f %s",
                  static_cast<double>(bytes) / static_cast<double>(size), unit.name);
    return text;
  }
  return std::to_string(bytes) + " bytes";
}

}  // namespace sim
