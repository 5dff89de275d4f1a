// sadxe: boots a board through the System-Agent driver on the simulated platform and shows what
// the driver produced; translates addresses between system and DRAM coordinates.
#include <CLI/CLI.hpp>
#include <cstring>
#include <iostream>
#include <string>

#include "host/text/text_cut.h"
#include "tools/sadxe/commands.h"
#include "tools/sadxe/report_format.h"

namespace {

// The longest option-parsing message shown: a few lines, whatever the value it quotes.
constexpr size_t kShownMessageBytes = 256;

std::string SubcommandNames(const CLI::App& app) {
  std::string names;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    names += (names.empty() ? "" : ", ") + sub->get_name();
  }
  return names;
}

// "sadxe bot": name the unknown command instead of CLI11's "A subcommand is required".
bool IsUnknownCommand(const CLI::App& app, int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    return false;
  }
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (sub->check_name(argv[1])) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "sadxe: run the System-Agent DXE driver on a simulated board and inspect what it produced"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("sadxe ") + SADXE_VERSION);
  app.footer(
      "Boards are TOML files (see boards/); without BOARD the built-in default board is used.\n"
      "Exit status: 0 success; 1 a translation or --check failed; 2 bad arguments, board file\n"
      "or input line; 3 the report or --out could not be written.");
  // CLI11's messages echo the bad value: cut and escaped like every other echo.
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return sadxe::Printable(sim::CutText(e.what(), kShownMessageBytes)) +
           "\nRun with --help for more information.\n";
  });
  sadxe::RegisterBootCommand(app);
  sadxe::RegisterS3Command(app);
  sadxe::RegisterTranslateCommand(app);
  sadxe::RegisterMapCommand(app);
  if (IsUnknownCommand(app, argc, argv)) {
    std::cerr << "sadxe: unknown command " << sadxe::Quoted(argv[1])
              << " (commands: " << SubcommandNames(app) << "; see sadxe --help)\n";
    return sadxe::kExitBadInput;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? sadxe::kExitSuccess : sadxe::kExitBadInput;
  }
  // A report that did not reach its reader (a full disk, a closed pipe) is not a success.
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "sadxe: cannot write the report to standard output: " << std::strerror(errno)
              << "\n";
    return sadxe::kExitOutputFailed;
  }
  return sadxe::ExitCode();
}
