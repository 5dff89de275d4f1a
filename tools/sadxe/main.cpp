// sadxe: boots a board through the System-Agent driver on the simulated platform and shows what
// the driver produced; translates addresses between system and DRAM coordinates.
#include <CLI/CLI.hpp>

#include "tools/sadxe/commands.h"
#include "tools/sadxe/translate_command.h"

int main(int argc, char** argv) {
  CLI::App app{
      "sadxe: run the System-Agent DXE driver on a simulated board and inspect what it produced"};
  app.require_subcommand(1);
  app.footer(
      "Boards are TOML files (see boards/); without BOARD the built-in default board is used.\n"
      "Exit status: 0 success, 1 a check or translation failed, 2 bad arguments or board file.");
  sadxe::RegisterBootCommand(app);
  sadxe::RegisterS3Command(app);
  sadxe::RegisterTranslateCommand(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  return sadxe::ExitCode();
}
