// `sadxe map [BOARD] [--svg FILE] [--registers]`: the memory map a board implies, as aligned
// text with sizes or a scaled SVG picture, and the decode registers its population gives.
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

struct MapOptions {
  std::string board;
  std::string svg;
  bool registers = false;
};

// The decode registers in the NAME=VALUE,... form `translate --registers` takes.
std::string RegistersText(const AddressDecodeRegisters& registers) {
  std::string text;
  for (size_t i = 0; i < sim::kDecodeRegisterNames.size(); ++i) {
    text += std::string(i == 0 ? "" : ",") + sim::kDecodeRegisterNames[i] + "=" +
            Hex(sim::GetDecodeRegister(registers, i), 0);
  }
  return text;
}

// What the board's registers keep below TOLUD (dram_layout.h): the graphics data and GTT stolen
// memory, and the TSEG below them.
void AddPlatformRanges(const sim::DramLayout& layout, sim::MemoryMapView* view) {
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
  const std::vector<NamedBlock> named = NvsBlocks(nvs == nullptr ? nullptr : nvs->Area);
  for (const sim::AllocationRecord& record : platform.dxe().allocations()) {
    if (record.owner != sim::Owner::kDriver || record.freed) {
      continue;
    }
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
  auto platform = std::make_unique<sim::Platform>(board);
  platform->Boot();
  if (const std::optional<sim::DramLayout> layout = sim::ReadDramLayout(platform->machine())) {
    AddPlatformRanges(*layout, view);
  }
  AddDriverRanges(*platform, view);
}

void PrintBlocks(const std::vector<sim::MapBlock>& blocks, int digits, std::ostream& out) {
  for (const sim::MapBlock& block : blocks) {
    char sizes[16];
    std::snprintf(sizes, sizeof(sizes), "%11s", sim::SizeText(block.end - block.begin).c_str());
    out << "  " << Hex(block.begin, digits) << "-" << Hex(block.end - 1, digits) << sizes << "  "
        << block.label << "\n";
  }
}

int HexWidth(uint64_t value) {
  int digits = 1;
  while (value >>= 4) {
    ++digits;
  }
  return digits;
}

void PrintText(const sim::Board& board, const sim::MemoryMapView& view, std::ostream& out) {
  const int digits = HexWidth(view.touud - 1);
  out << "Memory map: " << board.name << " (" << board.source << "), " << view.memory_type << ", "
      << sim::SizeText(view.tom) << " of DRAM\n\nSystem addresses\n";
  PrintBlocks(view.system, digits, out);
  out << "  TOLUD " << Hex(view.tolud, 0) << "   TOM " << Hex(view.tom, 0) << "   TOUUD "
      << Hex(view.touud, 0) << "\n";
  out << "\nMemory addresses (DRAM), by channel\n";
  PrintBlocks(view.memory, digits, out);
  for (const sim::MapChannel& channel : view.channels) {
    out << "\nChannel " << channel.channel << " (channel " << (channel.channel_l ? "L" : "S")
        << ", " << (channel.bytes == 0 ? "empty" : sim::SizeText(channel.bytes))
        << "), addresses inside the channel\n";
    PrintBlocks(channel.parts, HexWidth(channel.bytes == 0 ? 0 : channel.bytes - 1), out);
  }
}

int RunMap(const MapOptions& options) {
  sim::Board board;
  if (!LoadBoardArgument(options.board, &board)) {
    return kExitBadInput;
  }
  const AddressDecodeRegisters registers = sim::DecodeRegistersOf(board.memory);
  if (options.registers) {
    std::cout << RegistersText(registers) << "\n";
    return kExitSuccess;
  }
  sim::MemoryMapView view = sim::DescribeMemoryMap(registers);
  AddHeldRanges(board, &view);
  PrintText(board, view, std::cout);
  if (!options.svg.empty()) {
    std::ofstream file(options.svg, std::ios::binary | std::ios::trunc);
    file << MapSvg(board, view);
    file.close();
    if (!file) {
      std::cerr << "sadxe map: cannot write '" << options.svg << "'\n";
      return kExitOutputFailed;
    }
  }
  return kExitSuccess;
}

}  // namespace

void RegisterMapCommand(CLI::App& app) {
  auto options = std::make_shared<MapOptions>();
  CLI::App* map = app.add_subcommand(
      "map",
      "Show the memory map a board implies: system addresses (DRAM, MMIO hole, remap window), "
      "how channels, DIMMs and ranks share the DRAM, and what the driver holds there");
  map->add_option("BOARD", options->board, "Board file (default: the built-in board)");
  map->add_option("--svg", options->svg, "Also draw the map as a scaled SVG picture into FILE")
      ->type_name("FILE");
  map->add_flag("--registers", options->registers,
                "Print only the decode registers the board's memory gives, as NAME=VALUE,... "
                "for `sadxe translate --registers`");
  map->callback([options]() { SetExitCode(RunMap(*options)); });
}

}  // namespace sadxe
