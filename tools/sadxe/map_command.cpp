// `sadxe map [BOARD] [--svg FILE] [--registers]`: the memory map a board implies, as aligned
// text with sizes or a scaled SVG picture, and the decode registers its population gives.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "driver/core/sa_nvs_area.h"
#include "host/board/memory_board.h"
#include "host/boot/platform.h"
#include "host/firmware/dxe.h"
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

// What the driver placed in DRAM when this board boots: the SaNvsArea it allocated.
void AddDriverRanges(const sim::Board& board, sim::MemoryMapView* view) {
  auto platform = std::make_unique<sim::Platform>(board);
  platform->Boot();
  const auto* nvs = static_cast<const SA_NVS_AREA_PROTOCOL*>(
      platform->dxe().FindProtocol(kSaNvsAreaProtocolGuid));
  if (nvs != nullptr && nvs->Area != nullptr) {
    const uint64_t base = reinterpret_cast<uintptr_t>(nvs->Area);
    sim::AddReservedRange(view, base, base + kSaNvsAreaSize, "SaNvsArea",
                          "SaNvsArea (ACPI NVS, " + std::to_string(kSaNvsAreaSize) + " bytes)");
  }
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
  AddDriverRanges(board, &view);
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
