// Configuration space in the text format `lspci -xxxx` prints, so that `lspci -F FILE` decodes
// what the simulated machine holds and a board can import a dump taken from hardware: a device
// line "BB:DD.F description" (or "DDDD:BB:DD.F ..."), then lines "OFF: hh hh ..." of up to 16
// bytes each, a blank line after each function.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/machine/machine.h"

namespace sim {

// Every function of the machine in location order, 4096 bytes each.
std::string FormatPciDump(const Machine& machine);

struct ParsedDumpFunction {
  PciLocation location;
  std::vector<uint8_t> bytes;  // as long as the highest offset given (256 or 4096 for lspci)
  int line = 0;                // of the device line
};

// Parses a dump; on failure returns false with the line (1-based), the column and a message.
bool ParsePciDump(const std::string& text, std::vector<ParsedDumpFunction>* functions,
                  int* error_line, int* error_column, std::string* error);

}  // namespace sim
