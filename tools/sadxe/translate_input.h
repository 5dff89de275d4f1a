// The inputs of `sadxe translate`: a system address ("0x12345678") or DRAM coordinates
// ("channel,dimm,rank,bankgroup,bank,row,column"), given as arguments or one per line on
// standard input, each translated into one record that prints as a text line or a JSON object.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/board/memory_board.h"
#include "host/memory/dram_translation.h"

namespace sadxe {

enum class InputOutcome {
  kTranslated,  // ok
  kFailed,      // well formed, but no translation in this configuration
  kMalformed,   // not an address nor DRAM coordinates
};

struct TranslateRecord {
  std::string input;    // the text as given (trimmed when it came from a line)
  uint64_t line = 0;    // line number on standard input; 0 for an argument
  bool to_dram = true;  // a system address to translate (else DRAM coordinates)
  InputOutcome outcome = InputOutcome::kMalformed;
  std::optional<uint64_t> address;
  std::optional<sim::DramCoordinates> coordinates;
  std::string error;  // why it failed or is malformed
};

// Parses one input: DRAM coordinates when it holds a comma or `dram` is set, else a system
// address. A malformed one comes back with its error and no translation.
TranslateRecord ParseTranslateInput(const std::string& text, uint64_t line, bool dram = false);
// Parses and translates one input on the given registers.
TranslateRecord TranslateInput(const AddressDecodeRegisters& registers, const std::string& text,
                               uint64_t line, bool dram = false);

// "channel 1  dimm 0  rank 0  bank group 0  bank 0  row 1165  column 695"
std::string CoordinatesText(const sim::DramCoordinates& c);
// {"channel": 1, "dimm": 0, "rank": 0, "bank_group": 0, "bank": 0, "row": 1165, "column": 695}
nlohmann::ordered_json CoordinatesJson(const sim::DramCoordinates& c);
// The text without the blanks (spaces, tabs, CR, LF) around it.
std::string TrimBlanks(const std::string& text);
// The record's text line for standard output (translated records only).
std::string RecordText(const TranslateRecord& record);
// The record's message for standard error (failed and malformed records), e.g.
// "line 3: '0xGG' is not a number: ...".
std::string RecordErrorText(const TranslateRecord& record);
// The record as a JSON object (schema_version, input, line, direction, ok, address,
// coordinates, error).
nlohmann::ordered_json RecordJson(const TranslateRecord& record);

// Writes one record: text to `out` (or the error to `err`), or a JSON line to `out`.
void WriteRecord(const TranslateRecord& record, bool json, std::ostream& out, std::ostream& err);

// Translates every line of `in` (blank lines and lines starting with '#' skipped, blanks around
// the text ignored) and writes a record for each. Returns the worst outcome seen
// (kTranslated when every line translated or there were none).
InputOutcome TranslateStream(const AddressDecodeRegisters& registers, std::istream& in, bool json,
                             std::ostream& out, std::ostream& err);

// The worse of two outcomes: malformed before failed before translated.
InputOutcome Worse(InputOutcome a, InputOutcome b);

}  // namespace sadxe
