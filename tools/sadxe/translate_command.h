// `sadxe translate`: system addresses to DRAM coordinates and back, on a board's memory
// population or on register values given on the command line, and a round-trip check of a
// whole configuration.
#pragma once

#include <CLI/CLI.hpp>

namespace sadxe {

void RegisterTranslateCommand(CLI::App& app);

}  // namespace sadxe
