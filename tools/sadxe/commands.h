// The subcommands of sadxe. Each registers itself on the app and sets the exit code when it runs.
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

void RegisterBootCommand(CLI::App& app);
void RegisterS3Command(CLI::App& app);
void RegisterMapCommand(CLI::App& app);  // map_command.cpp

// The process exit code chosen by the command that ran.
int ExitCode();
void SetExitCode(int code);

// Loads BOARD (a path) or, when empty, the built-in default board. On a bad board file prints
// the error (file:line:column: message) to stderr and returns false.
bool LoadBoardArgument(const std::string& path, sim::Board* board);

}  // namespace sadxe
