// How sadxe writes values, the same way in every report section and command (text and JSON):
//
// - numbers that are addresses, register values, bases, masks or any 64-bit value: hex text
//   "0x..." in text AND in JSON (JSON integers above 2^53 lose precision in many readers);
//   JSON integers only for counts, lengths in bytes, widths in bits and small enumerations;
// - offsets inside a structure: "@0x030" in text, "0x030" in JSON;
// - PCI functions: "00:02.0" (bus:device.function, hex);
// - text that comes from outside (board strings, OEM IDs, file names, inputs): through
//   Printable(), in text and JSON alike, so that no control character reaches a terminal and
//   no invalid UTF-8 byte reaches the JSON writer;
// - JSON keys snake_case (JsonKey() turns "io-read" into "io_read");
// - nothing that changes from run to run (no host pointers, no times): the same board gives
//   byte-identical output.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "driver/platform/uefi_base.h"
#include "host/text/hex.h"

namespace sadxe {

// The version of the JSON shape; raised when a key changes meaning or disappears.
constexpr int kJsonSchemaVersion = 1;

// "0x%0*X": Hex(0x2A, 4) is "0x002A" (the host side's one formatter, host/text/hex.h).
using sim::Hex;
// "@0x030": an offset inside a table or structure (text form; JSON uses Hex(offset, digits)).
std::string OffsetText(uint64_t offset, int digits = 3);
// "00:02.0"
std::string PciFunctionText(unsigned bus, unsigned device, unsigned function);
// Text from outside, safe to print and to put into JSON: printable ASCII and well-formed UTF-8
// characters stay as they are; a backslash becomes "\\"; every control character (C0, DEL, C1)
// and every byte that is not part of well-formed UTF-8 becomes "\xHH" (one escape per byte).
std::string Printable(const std::string& bytes);
// Outside text echoed in a message: "'text'", cut to a readable length (host/text/text_cut.h)
// and through Printable().
std::string Quoted(const std::string& text);
// A board's name as the text reports print it: Printable(name), or "(unnamed)" for a board
// without one.
std::string BoardNameText(const std::string& name);
// "name (source)", both through BoardNameText and Printable: the first line of every report.
std::string BoardHeading(const std::string& name, const std::string& source);
// "1st", "2nd", "3rd", "4th", "11th", "21st", ...
std::string Ordinal(uint64_t n);
// "EfiACPIMemoryNVS", ...: a memory type by its UEFI name ("other" for the rest).
const char* MemoryTypeName(EFI_MEMORY_TYPE type);
// "io-read" -> "io_read": a name used as a JSON key.
std::string JsonKey(const std::string& name);
// The JSON text of a document. Strings should already be Printable(); a byte that is not
// UTF-8 is still replaced (U+FFFD) rather than aborting the program.
std::string DumpJson(const nlohmann::json& json, int indent = -1);
std::string DumpJson(const nlohmann::ordered_json& json, int indent = -1);

}  // namespace sadxe
