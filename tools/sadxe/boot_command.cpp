// `sadxe boot [BOARD] [--json] [--out DIR] [--legacy-region CALL]...`
#include <cstdio>
#include <iostream>
#include <memory>

#include "host/board/board_dmar.h"
#include "host/board/board_loader.h"
#include "host/boot/platform.h"
#include "tools/sadxe/commands.h"
#include "tools/sadxe/report.h"

namespace sadxe {

namespace {

int g_exit_code = 0;

// Report sections in the order a person reads them.
const SectionBuilder kSections[] = {
    ProtocolsSection,    SaNvsSection,           GraphicsSection,       AcpiTablesSection,
    DmarSection,         PciEnumCompleteSection, SgRootPortSection,     BootScriptSection,
    LegacyRegionSection, AllocationsSection,     HardwareAccessSection,
};

// Artifacts of --out.
const ArtifactWriter kArtifacts[] = {
    WriteNvsArtifact,       WriteAcpiArtifacts,      WriteDmarArtifacts,
    WriteGraphicsArtifacts, WriteBootScriptArtifact,
};

struct BootOptions {
  std::string board;
  bool json = false;
  std::string out;
  std::vector<std::string> legacy_region_calls;  // SERVICE:START:LENGTH[:on|off]
};

void PrintText(const sim::Board& board, const std::vector<ReportSection>& sections) {
  std::cout << "Board: " << board.name << " (" << board.source << ")\n";
  if (!board.description.empty()) {
    std::cout << "  " << board.description << "\n";
  }
  for (const ReportSection& section : sections) {
    std::cout << "\n" << section.title << "\n";
    for (const std::string& line : section.lines) {
      std::cout << "  " << line << "\n";
    }
  }
}

void PrintJson(const sim::Board& board, const std::vector<ReportSection>& sections) {
  nlohmann::ordered_json out;
  out["board"] = {{"name", board.name}, {"source", board.source}};
  for (const ReportSection& section : sections) {
    out[section.key] = section.json;
  }
  std::cout << out.dump(2) << "\n";
}

int RunBoot(const BootOptions& options) {
  sim::Board board;
  if (!LoadBoardArgument(options.board, &board)) {
    return 2;
  }
  for (const std::string& text : options.legacy_region_calls) {
    sim::LegacyRegionCallSpec call;
    std::string error;
    if (!sim::ParseLegacyRegionCallText(text, &call, &error)) {
      std::cerr << "sadxe: --legacy-region " << error << "\n";
      return 2;
    }
    board.legacy_region_calls.push_back(call);
  }
  auto platform = std::make_unique<sim::Platform>(board);
  platform->Boot();

  std::vector<ReportSection> sections;
  for (SectionBuilder build : kSections) {
    sections.push_back(build(*platform));
  }
  if (options.json) {
    PrintJson(board, sections);
  } else {
    PrintText(board, sections);
  }
  if (!options.out.empty()) {
    for (ArtifactWriter write : kArtifacts) {
      std::string error;
      if (!write(*platform, options.out, &error)) {
        std::cerr << "sadxe: " << error << "\n";
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace

int ExitCode() {
  return g_exit_code;
}
void SetExitCode(int code) {
  g_exit_code = code;
}

bool LoadBoardArgument(const std::string& path, sim::Board* board) {
  if (path.empty()) {
    *board = sim::DefaultBoard();
    return true;
  }
  sim::BoardError error;
  if (!sim::LoadBoardFile(path, board, &error)) {
    std::cerr << "sadxe: " << error.ToString() << "\n";
    return false;
  }
  return true;
}

void RegisterBootCommand(CLI::App& app) {
  auto options = std::make_shared<BootOptions>();
  CLI::App* boot = app.add_subcommand(
      "boot",
      "Run the whole lifecycle (entry point, PCI enumeration complete, End of DXE, Ready to Boot)"
      " on a board and report what the driver produced");
  boot->add_option("BOARD", options->board,
                   "Board file (TOML); the built-in default board when omitted");
  boot->add_flag("--json", options->json, "Print the report as JSON instead of text");
  boot->add_option("--out", options->out,
                   "Write artifacts to DIR: nvs.bin (the SaNvsArea), acpi/<signature>-<oem table "
                   "id>.dat (ACPI tables), dmar/copy-<n>.dat (every DMAR copy of the boot), "
                   "opregion.bin (the 8192-byte IgdOpRegion), discrete-opregion.bin, "
                   "bootscript.json")
      ->type_name("DIR");
  boot->add_option("--legacy-region", options->legacy_region_calls,
                   "Call a Legacy Region 2 service after Ready to Boot, after the board's own "
                   "calls (repeatable): SERVICE:START:LENGTH[:on|off], e.g. UnLock:0xC0000:0x8000")
      ->type_name("CALL");
  boot->callback([options]() { SetExitCode(RunBoot(*options)); });
}

}  // namespace sadxe
