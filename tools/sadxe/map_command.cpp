// `sadxe map [BOARD] [--svg FILE] [--json] [--registers]`: the memory map a board implies, as
// aligned text with sizes, as JSON or as a scaled SVG picture, and the decode registers its
// population gives.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/sa_nvs_area.h"
#include "driver/graphics/igd_opregion_layout.h"
#include "host/board/memory_board.h"
#include "host/boot/platform.h"
#include "host/firmware/dxe.h"
#include "host/machine/dram_layout.h"
#include "host/memory/memory_map.h"
#include "tools/sadxe/commands.h"
#include "tools/sadxe/map_svg.h"
#include "tools/sadxe/report_format.h"

namespace sadxe {

namespace {

// One instance lives for the whole run: CLI11 writes the parsed values straight into these fields,
// and the subcommand's callback then hands them to RunMap.
struct MapOptions {
  std::string board;
  std::string svg;
  bool svg_given = false;  // --svg "" is an error, not "no picture"
  bool json = false;
  bool registers = false;
};

// The decode registers in the NAME=VALUE,... form `translate --registers` takes.
std::string RegistersText(const AddressDecodeRegisters& registers) {
  std::string text;
  // One index drives both the name table and GetDecodeRegister, so their orders have to agree. The
  // comma goes in front of every entry but the first, which leaves none trailing.
  for (size_t i = 0; i < sim::kDecodeRegisterNames.size(); ++i) {
    text += std::string(i == 0 ? "" : ",") + sim::kDecodeRegisterNames[i] + "=" +
            Hex(sim::GetDecodeRegister(registers, i), 0);
  }
  return text;
}

// What the board's registers keep below TOLUD (dram_layout.h): the graphics data and GTT stolen
// memory, and the TSEG below them.
void AddPlatformRanges(const sim::DramLayout& layout, sim::MemoryMapView* view) {
  // The three ranges are chained: each ends where the one added before it begins. Together they
  // cover tseg_base up to TOLUD without a gap, so a changed bound has to change in both
  // neighbours.
  sim::AddReservedRange(view, layout.data_stolen_base, layout.tolud, "graphics data stolen",
                        "graphics data stolen memory (graphics control register)");
  sim::AddReservedRange(view, layout.gtt_stolen_base, layout.data_stolen_base, "GTT stolen",
                        "GTT stolen memory (graphics control register)");
  sim::AddReservedRange(view, layout.tseg_base, layout.gtt_stolen_base, "TSEG",
                        "TSEG (TSEG base register)");
}

// The blocks the SaNvsArea names: itself and the two OpRegions (0 = not allocated).
struct NamedBlock {
  uint64_t address;
  uint64_t size;  // 0: the allocation's own size
  const char* name;
};
// The area's own address is turned into a number so that it can be compared with the addresses in
// the allocation records. An OpRegion address of 0 is not filtered out here; an entry has an
// effect only when AddDriverRanges finds an allocation starting at exactly that address. A null
// area gives an empty list.
std::vector<NamedBlock> NvsBlocks(const SA_NVS_AREA* area) {
  if (area == nullptr) {
    return {};
  }
  return {{reinterpret_cast<uintptr_t>(area), kSaNvsAreaSize, "SaNvsArea"},
          {area->IgdOpRegionAddress, kIgdOpRegionSize, "IgdOpRegion"},
          {area->DiscreteOpRegionAddress, 0, "discrete OpRegion"}};
}

// Every allocation of the driver that the boot leaves in place, named when the SaNvsArea names
// it, else by its memory type.
void AddDriverRanges(sim::Platform& platform, sim::MemoryMapView* view) {
  const auto* nvs =
      static_cast<const SA_NVS_AREA_PROTOCOL*>(platform.dxe().FindProtocol(kSaNvsAreaProtocolGuid));
  // A missing protocol and a protocol without an area end the same way: no names, so each
  // allocation is listed under its memory type.
  const std::vector<NamedBlock> named = NvsBlocks(nvs == nullptr ? nullptr : nvs->Area);
  for (const sim::AllocationRecord& record : platform.dxe().allocations()) {
    if (record.owner != sim::Owner::kDriver || record.freed) {
      continue;
    }
    // The memory type and the recorded size are the defaults, and a named block at the same start
    // address replaces them. Its own size wins when it is not 0, so an allocation larger than the
    // structure in it is shown with the structure's length. The discrete OpRegion has size 0 here
    // and keeps the size of its record.
    std::string name = MemoryTypeName(record.type);
    uint64_t size = record.size;
    for (const NamedBlock& block : named) {
      if (block.address == record.address) {
        name = block.name;
        size = block.size == 0 ? record.size : block.size;
      }
    }
    sim::AddReservedRange(
        view, record.address, record.address + size, name,
        name + " (" + MemoryTypeName(record.type) + ", " + std::to_string(size) + " bytes)");
  }
}

// What this board holds in DRAM when it boots: the platform's ranges and the driver's.
void AddHeldRanges(const sim::Board& board, sim::MemoryMapView* view) {
  // The board has to boot first, because both the DRAM layout and the allocations are read from
  // what the boot leaves behind. When no layout can be read, the stolen memory and TSEG are left
  // out but the driver's allocations are still added. The platform is gone when this function
  // returns.
  auto platform = std::make_unique<sim::Platform>(board);
  platform->Boot();
  if (const std::optional<sim::DramLayout> layout = sim::ReadDramLayout(platform->machine())) {
    AddPlatformRanges(*layout, view);
  }
  AddDriverRanges(*platform, view);
}

void PrintBlocks(const std::vector<sim::MapBlock>& blocks, int digits, std::ostream& out) {
  // Blocks are half-open, but the last address is printed inclusive: 0 to 0x80000000 shows
  // 0x7fffffff as its end. This relies on blocks not being empty, since end - 1 would otherwise
  // fall below begin.
  for (const sim::MapBlock& block : blocks) {
    char sizes[16];
    // Right-aligned to 11 characters so that the labels after it line up; snprintf cuts a text
    // that would not fit the buffer.
    std::snprintf(sizes, sizeof(sizes), "%11s", sim::SizeText(block.end - block.begin).c_str());
    out << "  " << Hex(block.begin, digits) << "-" << Hex(block.end - 1, digits) << sizes << "  "
        << block.label << "\n";
  }
}

// Counts hex digits by dropping four bits at a time: 0x27fffffff gives 9, and 0 still gives 1.
int HexWidth(uint64_t value) {
  int digits = 1;
  while (value >>= 4) {
    ++digits;
  }
  return digits;
}

void PrintText(const sim::Board& board, const sim::MemoryMapView& view, std::ostream& out) {
  // The width comes from the last system address, not from TOUUD itself, and serves the system and
  // DRAM lists alike so that their columns match. With TOUUD at 0x100000000 the last address is
  // 0xffffffff, so 8 digits are enough.
  const int digits = HexWidth(view.touud - 1);
  out << "Memory map: " << BoardHeading(board.name, board.source) << ", " << view.memory_type
      << ", " << sim::SizeText(view.tom) << " of DRAM\n\nSystem addresses\n";
  PrintBlocks(view.system, digits, out);
  out << "  TOLUD " << Hex(view.tolud, 0) << "   TOM " << Hex(view.tom, 0) << "   TOUUD "
      << Hex(view.touud, 0) << "\n";
  out << "\nMemory addresses (DRAM), by channel\n";
  PrintBlocks(view.memory, digits, out);
  for (const sim::MapChannel& channel : view.channels) {
    out << "\nChannel " << channel.channel << " (channel " << (channel.channel_l ? "L" : "S")
        << ", " << (channel.bytes == 0 ? "empty" : sim::SizeText(channel.bytes))
        << "), addresses inside the channel\n";
    // Addresses inside a channel start again at 0, so each channel gets its own width. An empty
    // channel is measured as 0, because 0 - 1 would wrap to a 16-digit number.
    PrintBlocks(channel.parts, HexWidth(channel.bytes == 0 ? 0 : channel.bytes - 1), out);
  }
}

// These strings are values in the JSON output, so changing one changes what its readers have to
// match. The switch has no default, which lets a compiler warn about an enumerator without a case;
// the final return covers values outside the enumeration.
const char* KindName(sim::MapKind kind) {
  switch (kind) {
    case sim::MapKind::kDram:
      return "dram";
    case sim::MapKind::kMmio:
      return "mmio_hole";
    case sim::MapKind::kRemapWindow:
      return "remap_window";
    case sim::MapKind::kReserved:
      return "reserved";
    case sim::MapKind::kUnplaced:
      return "unplaced";
  }
  return "unplaced";
}

nlohmann::ordered_json BlocksJson(const std::vector<sim::MapBlock>& blocks) {
  // Starting from an explicit array makes an empty list come out as [] rather than null. As in the
  // text form, "end" is the last address inside the block, so "bytes" equals end - begin + 1.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const sim::MapBlock& block : blocks) {
    list.push_back({{"begin", Hex(block.begin)},
                    {"end", Hex(block.end - 1)},
                    {"bytes", block.end - block.begin},
                    {"kind", KindName(block.kind)},
                    {"name", block.name},
                    {"label", block.label}});
  }
  return list;
}

nlohmann::ordered_json DimmJson(const sim::MapDimm& dimm) {
  // "ranks" is the number of ranks, 1 or 2, while "rank_selection" carries the field that is
  // itself called ranks.
  return {{"slot", dimm.slot},
          {"dimm", dimm.dimm_l ? "L" : "S"},
          {"size_gb", dimm.size_gb},
          {"ranks", dimm.dual_rank ? 2 : 1},
          {"width_bits", dimm.width_bits},
          {"high_density", dimm.high_density},
          {"rows_per_rank", dimm.rows_per_rank},
          {"rows_fit", dimm.rows_fit},
          {"rank_selection", dimm.ranks}};
}

nlohmann::ordered_json ChannelJson(const sim::MapChannel& channel) {
  nlohmann::ordered_json dimms = nlohmann::ordered_json::array();
  for (const sim::MapDimm& dimm : channel.dimms) {
    dimms.push_back(DimmJson(dimm));
  }
  return {{"channel", channel.channel},
          {"role", channel.channel_l ? "L" : "S"},
          {"bytes", channel.bytes},
          {"dimms", dimms},
          {"parts", BlocksJson(channel.parts)}};
}

nlohmann::ordered_json MapJson(const sim::Board& board, const sim::MemoryMapView& view,
                               const AddressDecodeRegisters& registers) {
  // The ordered JSON type keeps keys in the order they are assigned, so the order of these
  // statements is the order of the output.
  nlohmann::ordered_json json;
  json["schema_version"] = kJsonSchemaVersion;
  // Name and source come from outside the program, so they pass through Printable before they are
  // echoed.
  json["board"] = {{"name", Printable(board.name)}, {"source", Printable(board.source)}};
  json["memory_type"] = view.memory_type;
  json["tolud"] = Hex(view.tolud);
  json["tom"] = Hex(view.tom);
  json["touud"] = Hex(view.touud);
  json["remap"] = {{"active", view.remap_active},
                   {"base", Hex(view.remap_base)},
                   {"limit", Hex(view.remap_limit)}};
  json["system"] = BlocksJson(view.system);
  json["memory"] = BlocksJson(view.memory);
  nlohmann::ordered_json channels = nlohmann::ordered_json::array();
  for (const sim::MapChannel& channel : view.channels) {
    channels.push_back(ChannelJson(channel));
  }
  json["channels"] = channels;
  // The same single string that --registers prints, so it can be given to `translate --registers`
  // as it stands.
  json["registers"] = RegistersText(registers);
  return json;
}

// The picture into FILE; false with the error printed.
bool WriteSvg(const sim::Board& board, const sim::MemoryMapView& view, const std::string& path) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << MapSvg(board, view);
  // Closing before the test matters: buffered data may reach the disk only now, and a failure here
  // sets the stream's state just as a failed open or write does. One check therefore covers all
  // three.
  file.close();
  if (!file) {
    std::cerr << "sadxe map: cannot write " << Quoted(path) << "\n";
    return false;
  }
  return true;
}

// Options that cannot go together, before anything runs; false with the error printed.
bool CheckMapOptions(const MapOptions& options) {
  if (options.svg_given && options.svg.empty()) {
    std::cerr << "sadxe map: --svg needs a file name\n";
    return false;
  }
  // --svg and --json may be combined, since the picture goes to a file and the JSON to standard
  // output.
  if (options.registers && (options.svg_given || options.json)) {
    std::cerr << "sadxe map: --registers prints only the decode registers: it takes no --svg "
                 "and no --json\n";
    return false;
  }
  return true;
}

int RunMap(const MapOptions& options) {
  if (!CheckMapOptions(options)) {
    return kExitBadInput;
  }
  sim::Board board;
  if (!LoadBoardArgument(options.board, &board)) {
    return kExitBadInput;
  }
  // Computed from the board's memory description alone, so --registers can answer and return
  // without booting a platform.
  const AddressDecodeRegisters registers = sim::DecodeRegistersOf(board.memory);
  if (options.registers) {
    std::cout << RegistersText(registers) << "\n";
    return kExitSuccess;
  }
  sim::MemoryMapView view = sim::DescribeMemoryMap(registers);
  // This has to come before any output, because the picture, the JSON and the text all draw on the
  // same view.
  AddHeldRanges(board, &view);
  // The picture is written before anything is printed, so a failed write ends with status 3 and no
  // map on standard output. Failures of standard output itself are left to main, which flushes and
  // checks it after parsing.
  if (options.svg_given && !WriteSvg(board, view, options.svg)) {
    return kExitOutputFailed;
  }
  if (options.json) {
    std::cout << DumpJson(MapJson(board, view, registers), 2) << "\n";
  } else {
    PrintText(board, view, std::cout);
  }
  return kExitSuccess;
}

}  // namespace

void RegisterMapCommand(CLI::App& app) {
  // CLI11 keeps references to these fields and fills them during parsing, after this function has
  // returned. The callback's copy of the shared pointer keeps them alive until then.
  auto options = std::make_shared<MapOptions>();
  CLI::App* map = app.add_subcommand(
      "map",
      "Show the memory map a board implies: system addresses (DRAM, MMIO hole, remap window), "
      "how channels, DIMMs and ranks share the DRAM, and what the driver holds there");
  map->add_option("BOARD", options->board, "Board file (default: the built-in board)");
  CLI::Option* svg =
      map->add_option("--svg", options->svg, "Also draw the map as a scaled SVG picture into FILE")
          ->type_name("FILE");
  map->add_flag("--json", options->json, "Print the map as JSON instead of text");
  map->add_flag("--registers", options->registers,
                "Print only the decode registers the board's memory gives, as NAME=VALUE,... "
                "for `sadxe translate --registers`");
  map->callback([options, svg]() {
    // Counting occurrences tells `--svg ""` from no --svg at all, which the empty string alone
    // cannot. It has to be set before RunMap checks the options.
    options->svg_given = svg->count() > 0;
    // A callback returns nothing, so the status goes through SetExitCode and main picks it up with
    // ExitCode().
    SetExitCode(RunMap(*options));
  });
}

}  // namespace sadxe
