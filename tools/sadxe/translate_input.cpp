/*
 * Turns a text into a TranslateRecord and a record into text or JSON. ParseTranslateInput picks
 * the direction and fills either the address or the coordinates; Translate then fills the other
 * side through a BatchDecoder or sets an error. The outcome goes from malformed to failed once the
 * text is well formed, and to translated on success. The writers rely on this, since they read the
 * optional sides according to the outcome. TranslateInput handles one text with a decoder of its
 * own, while TranslateStream shares one decoder among its lines.
 */
#include "tools/sadxe/translate_input.h"

#include <istream>
#include <ostream>
#include <vector>

#include "host/memory/batch_decoder.h"
#include "host/text/number_text.h"
#include "tools/sadxe/report_format.h"

namespace sadxe {

namespace {

constexpr size_t kDramFieldCount = 7;
constexpr const char* kDramFieldNames[kDramFieldCount] = {"channel", "dimm", "rank",  "bank_group",
                                                          "bank",    "row",  "column"};
// In the order of the names above. The limits are the largest values of the types ParseDram casts
// to, 32 bits for the row and 16 for the others.
constexpr uint64_t kDramFieldLimits[kDramFieldCount] = {0xFFFF, 0xFFFF,     0xFFFF, 0xFFFF,
                                                        0xFFFF, 0xFFFFFFFF, 0xFFFF};

// Keeps empty fields: "1,,2" gives three parts and an empty text gives one. A left-out coordinate
// therefore still counts, and the number parser reports it by name.
std::vector<std::string> SplitFields(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) {
      return parts;
    }
    start = end + 1;
  }
}

bool ParseDram(const std::string& text, sim::DramCoordinates* out, std::string* error) {
  const std::vector<std::string> parts = SplitFields(text, ',');
  if (parts.size() != kDramFieldCount) {
    *error = Quoted(text) + " has " + std::to_string(parts.size()) +
             " fields, not the 7 of channel,dimm,rank,bankgroup,bank,row,column";
    return false;
  }
  uint64_t v[kDramFieldCount];
  for (size_t i = 0; i < kDramFieldCount; ++i) {
    std::string why;
    // No blanks inside the list, as in every number on the command line.
    if (!sim::ParseNumberText(parts[i], &v[i], &why)) {
      *error = std::string(kDramFieldNames[i]) + ": " + Printable(why);
      return false;
    }
    // Without this test the casts below would wrap, and channel 0x10000 would quietly become
    // channel 0.
    if (v[i] > kDramFieldLimits[i]) {
      *error = std::string(kDramFieldNames[i]) + " " + Hex(v[i]) + " is above its limit " +
               Hex(kDramFieldLimits[i]);
      return false;
    }
  }
  // Reached after all seven fields have passed, so a refused text leaves *out untouched.
  out->channel = static_cast<uint16_t>(v[0]);
  out->dimm = static_cast<uint16_t>(v[1]);
  out->rank = static_cast<uint16_t>(v[2]);
  out->bank_group = static_cast<uint16_t>(v[3]);
  out->bank = static_cast<uint16_t>(v[4]);
  out->row = static_cast<uint32_t>(v[5]);
  out->column = static_cast<uint16_t>(v[6]);
  return true;
}

// Serves the wording of a failure, not the translation. The hole starts at Tolud and is as long as
// the remap window: with Tolud 0x80000000, base 0x100000000 and a completed limit of 0x17FFFFFFF,
// it runs from 0x80000000 to 0xFFFFFFFF.
bool InMmioHole(const AddressDecodeRegisters& r, uint64_t address) {
  const uint64_t tolud = r.Tolud & kHostBridgeToludAddressMask;
  const uint64_t base = r.RemapBase & kHostBridgeMemoryMapAddressMask;
  const uint64_t limit =
      (r.RemapLimit & kHostBridgeMemoryMapAddressMask) | kHostBridgeRemapLimitLowBits;
  // A limit not above the base is taken as no remapping, so there is no hole to name. An address
  // inside the window itself is not in the hole either.
  if (limit <= base || (address >= base && address <= limit)) {
    return false;
  }
  return address >= tolud && address <= tolud + (limit - base);
}

// Translates through the batch decoder, which derives the setting's masks once and gives the
// cores' answers, so a stream of addresses is decoded at the batch path's speed.
void Translate(const AddressDecodeRegisters& registers, const sim::BatchDecoder& decoder,
               TranslateRecord* record) {
  // The side that is the input must be set, so malformed records must not come here; TranslateWith
  // keeps them out.
  if (record->to_dram) {
    sim::DramCoordinates c;
    if (decoder.SystemToDram(*record->address, &c)) {
      record->coordinates = c;
      record->outcome = InputOutcome::kTranslated;
      return;
    }
    record->outcome = InputOutcome::kFailed;
    // The message is the rest of a sentence, because RecordErrorText puts the address or the
    // coordinates in front of it.
    record->error = InMmioHole(registers, *record->address)
                        ? "lies in the MMIO hole below 4 GB"
                        : "is not populated DRAM in this configuration (beyond the memory, or a "
                          "row the devices do not have)";
    return;
  }
  uint64_t address = 0;
  if (decoder.DramToSystem(*record->coordinates, &address)) {
    record->address = address;
    record->outcome = InputOutcome::kTranslated;
    return;
  }
  record->outcome = InputOutcome::kFailed;
  record->error =
      "names no DRAM location in this configuration (check the channel, DIMM slot, rank, bank "
      "group, bank, and the row and column limits of the DIMM)";
}

// An address or a line of DRAM coordinates is a few dozen characters; a longer line is
// refused (and read to its end without keeping it), so that endless input ends in errors, not
// in exhausted memory.
constexpr size_t kMaxLineBytes = 1024;
// How many characters of an overlong line are repeated in its record.
constexpr size_t kShownPrefix = 32;

// Reads one line (without its newline) of at most kMaxLineBytes; *too_long when it had more.
// False at the end of the input.
bool ReadBoundedLine(std::istream& in, std::string* line, bool* too_long) {
  line->clear();
  *too_long = false;
  // Reads from the buffer directly, so the stream's own end flag is not set and the return value
  // is what tells the caller to stop.
  std::streambuf* buffer = in.rdbuf();
  // Tells a last line without a newline, which is still returned, from the end of the input with
  // nothing read.
  bool any = false;
  while (true) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      return any;
    }
    any = true;
    if (c == '\n') {
      return true;
    }
    // A line of exactly 1024 bytes is accepted; the next byte marks it as too long and is dropped.
    if (line->size() < kMaxLineBytes) {
      line->push_back(static_cast<char>(c));
    } else {
      *too_long = true;
    }
  }
}

std::string Where(const TranslateRecord& record) {
  return record.line == 0 ? std::string() : "line " + std::to_string(record.line) + ": ";
}

}  // namespace

// Relies on the numeric order of InputOutcome, so reordering its values would change which outcome
// decides the exit status.
InputOutcome Worse(InputOutcome a, InputOutcome b) {
  return static_cast<int>(a) > static_cast<int>(b) ? a : b;
}

TranslateRecord ParseTranslateInput(const std::string& text, uint64_t line, bool dram) {
  TranslateRecord record;
  record.input = text;
  record.line = line;
  // A comma selects coordinates even without the flag. With the flag, a plain number is still read
  // as coordinates and refused for having one field, not taken as an address.
  record.to_dram = !dram && text.find(',') == std::string::npos;
  if (record.to_dram) {
    uint64_t address = 0;
    std::string why;
    if (!sim::ParseNumberText(text, &address, &why)) {
      // Returns with the outcome a new record starts with, which callers read as malformed.
      record.error = Printable(why);
      return record;
    }
    record.address = address;
  } else {
    sim::DramCoordinates c;
    if (!ParseDram(text, &c, &record.error)) {
      return record;
    }
    record.coordinates = c;
  }
  record.outcome = InputOutcome::kFailed;  // well formed; not translated yet
  return record;
}

namespace {

TranslateRecord TranslateWith(const AddressDecodeRegisters& registers,
                              const sim::BatchDecoder& decoder, const std::string& text,
                              uint64_t line, bool dram) {
  TranslateRecord record = ParseTranslateInput(text, line, dram);
  if (record.outcome != InputOutcome::kMalformed) {
    Translate(registers, decoder, &record);
  }
  return record;
}

}  // namespace

TranslateRecord TranslateInput(const AddressDecodeRegisters& registers, const std::string& text,
                               uint64_t line, bool dram) {
  // Derives the decoder anew on each call, which suits a few arguments; TranslateStream builds it
  // once.
  return TranslateWith(registers, sim::BatchDecoder(registers), text, line, dram);
}

std::string TrimBlanks(const std::string& text) {
  // The carriage return is in the set, so lines that end in CR LF are read like others.
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) {
    return "";
  }
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

nlohmann::ordered_json CoordinatesJson(const sim::DramCoordinates& c) {
  return {{"channel", c.channel},       {"dimm", c.dimm}, {"rank", c.rank},
          {"bank_group", c.bank_group}, {"bank", c.bank}, {"row", c.row},
          {"column", c.column}};
}

std::string CoordinatesText(const sim::DramCoordinates& c) {
  return "channel " + std::to_string(c.channel) + "  dimm " + std::to_string(c.dimm) + "  rank " +
         std::to_string(c.rank) + "  bank group " + std::to_string(c.bank_group) + "  bank " +
         std::to_string(c.bank) + "  row " + std::to_string(c.row) + "  column " +
         std::to_string(c.column);
}

namespace {

// The byte of its 64-byte line an address names: the coordinates end at the line's 8-byte
// word (the column), so 0x40 and 0x41 differ only here.
uint64_t LineByte(uint64_t address) {
  return address & ((1ULL << kLineShift) - 1);
}

}  // namespace

// For translated records, as it reads both sides. The byte is added for addresses because the
// coordinates do not carry it: 0x41 gives byte 1.
std::string RecordText(const TranslateRecord& record) {
  if (record.to_dram) {
    return Hex(*record.address) + "  " + CoordinatesText(*record.coordinates) + "  byte " +
           std::to_string(LineByte(*record.address));
  }
  return CoordinatesText(*record.coordinates) + "  " + Hex(*record.address);
}

std::string RecordErrorText(const TranslateRecord& record) {
  // A malformed record may have neither side filled in, so its message has to stand alone.
  if (record.outcome == InputOutcome::kMalformed) {
    return Where(record) + record.error;
  }
  const std::string subject =
      record.to_dram ? Hex(*record.address) : CoordinatesText(*record.coordinates);
  return Where(record) + subject + " " + record.error;
}

nlohmann::ordered_json RecordJson(const TranslateRecord& record) {
  nlohmann::ordered_json j;
  j["schema_version"] = kJsonSchemaVersion;
  j["input"] = Printable(record.input);
  // Left out for command-line input, while the other keys are present in each record, with null
  // for a missing value.
  if (record.line != 0) {
    j["line"] = record.line;
  }
  j["direction"] = record.to_dram ? "to_dram" : "to_system";
  j["ok"] = record.outcome == InputOutcome::kTranslated;
  j["address"] = record.address ? nlohmann::ordered_json(Hex(*record.address)) : nullptr;
  j["dram"] = record.coordinates ? CoordinatesJson(*record.coordinates) : nullptr;
  j["line_byte"] = record.address && record.coordinates
                       ? nlohmann::ordered_json(LineByte(*record.address))
                       : nlohmann::ordered_json(nullptr);
  j["error"] = record.outcome == InputOutcome::kTranslated ? nlohmann::ordered_json(nullptr)
                                                           : nlohmann::ordered_json(record.error);
  return j;
}

void WriteRecord(const TranslateRecord& record, bool json, std::ostream& out, std::ostream& err) {
  // In JSON mode failures go to the same stream as results, marked by ok and error, so a reader
  // gets one object per record. In text mode they go to err.
  if (json) {
    out << DumpJson(RecordJson(record)) << "\n";
    return;
  }
  if (record.outcome == InputOutcome::kTranslated) {
    out << RecordText(record) << "\n";
    return;
  }
  // Keep the order of lines when both streams go to one terminal.
  out.flush();
  err << "sadxe translate: " << RecordErrorText(record) << "\n";
}

InputOutcome TranslateStream(const AddressDecodeRegisters& registers, std::istream& in, bool json,
                             std::ostream& out, std::ostream& err) {
  InputOutcome worst = InputOutcome::kTranslated;
  const sim::BatchDecoder decoder(registers);
  std::string line;
  bool too_long = false;
  uint64_t number = 0;
  while (ReadBoundedLine(in, &line, &too_long)) {
    // Counts blank and comment lines too, so the number matches the line in the input.
    ++number;
    const std::string text = TrimBlanks(line);
    // An overlong line is not skipped even if it starts with #, so it is reported as an error.
    if (!too_long && (text.empty() || text[0] == '#')) {
      continue;
    }
    TranslateRecord record;
    if (too_long) {
      // The outcome stays as it was in the new record, so an overlong line counts as malformed.
      // Reading goes on with the next line.
      record.input = text.substr(0, kShownPrefix) + "...";
      record.line = number;
      record.error = "the line is longer than " + std::to_string(kMaxLineBytes) + " bytes";
    } else {
      record = TranslateWith(registers, decoder, text, number, false);
    }
    WriteRecord(record, json, out, err);
    worst = Worse(worst, record.outcome);
  }
  return worst;
}

}  // namespace sadxe
