// The subcommands of sadxe, one file each (<name>_command.cpp), and what they share: each
// registers itself on the app and sets the exit code when it runs.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "host/board/board.h"

namespace sadxe {

// Exit statuses, the same for every subcommand.
constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 1;        // a translation or a --check found a problem
constexpr int kExitBadInput = 2;      // bad arguments, board file or input line
constexpr int kExitOutputFailed = 3;  // --out or the report itself could not be written

// `sadxe boot`: the whole lifecycle and the report of what the driver produced.
void RegisterBootCommand(CLI::App& app);
// `sadxe s3`: boot, replay the boot script on a reset machine, report what it does not restore.
void RegisterS3Command(CLI::App& app);
// `sadxe translate`: system addresses to DRAM coordinates and back, and round-trip checks.
void RegisterTranslateCommand(CLI::App& app);
// `sadxe map`: the memory map a board implies, as text or an SVG picture.
void RegisterMapCommand(CLI::App& app);

// The process exit code chosen by the command that ran.
int ExitCode();
void SetExitCode(int code);

// Loads BOARD (a path) or, when empty, the built-in default board. On a bad board file prints
// the error (file:line:column: message) to stderr and returns false.
bool LoadBoardArgument(const std::string& path, sim::Board* board);

}  // namespace sadxe
