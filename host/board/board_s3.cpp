/*
 * Converts the SPACE:REGISTER strings of the [s3] table into RegisterSelector values.
 * ReadS3Section passes each string to ParseRegisterSelector, which splits it at the first colon,
 * resolves the space, then takes the rest as a number or else as a register name. Good entries are
 * appended to the board with their place in the file; a bad one is logged and skipped.
 */
#include "host/board/board_s3.h"

#include <cerrno>
#include <cstdlib>

#include "host/machine/register_names.h"

namespace sim {

namespace {

struct SpaceText {
  const char* text;
  RegisterSpace space;
  uint64_t limit;  // offsets, indexes or numbers below this
};

const SpaceText kSpaces[] = {
    {"mchbar", RegisterSpace::kMchBar, kMchBarSize},
    {"private", RegisterSpace::kPrivate, kPrivateRegisterSize},
    {"ioapic", RegisterSpace::kIoApic, 0x100},
    {"io", RegisterSpace::kIoPort, 0x10000},
    {"msr", RegisterSpace::kMsr, 0x100000000ULL},
};

bool ParseNumber(const std::string& text, uint64_t* out) {
  // strtoull would accept leading blanks and a sign, and turn -1 into a huge value, so the first
  // character must be a digit. Base 0 then reads 0x80 as 128 and 010 as 8.
  if (text.empty() || text[0] < '0' || text[0] > '9') {
    return false;
  }
  char* end = nullptr;
  // Cleared first because strtoull sets errno on overflow but does not reset it.
  errno = 0;
  unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0') {
    return false;
  }
  *out = value;
  return true;
}

}  // namespace

bool ParseRegisterSelector(const std::string& text, RegisterSelector* out, std::string* error) {
  RegisterSelector selector;
  selector.text = text;
  size_t colon = text.find(':');
  if (colon == std::string::npos) {
    *error = "\"" + text + "\" must look like \"0/2/0:bar0\", \"0/0/0:0x80\" or \"mchbar:0x5D30\"";
    return false;
  }
  std::string space = text.substr(0, colon);
  std::string reg = text.substr(colon + 1);
  // Stands for PCI functions; a named space replaces it. 0/0/0:0xFFF passes, while 0/0/0:0x1000
  // equals the limit and is refused.
  uint64_t limit = kConfigSpaceSize;
  bool known_space = false;
  for (const SpaceText& candidate : kSpaces) {
    if (space == candidate.text) {
      selector.space = candidate.space;
      limit = candidate.limit;
      known_space = true;
    }
  }
  // Known names are tried first, so only other text has to parse as bus/device/function;
  // selector.space then keeps its default.
  if (!known_space && !ParsePciLocation(space, &selector.function)) {
    *error = "\"" + space +
             "\" is neither a function (\"bus/device/function\") nor one of mchbar, private, "
             "ioapic, io, msr";
    return false;
  }
  uint64_t number = 0;
  if (ParseNumber(reg, &number)) {
    if (number >= limit) {
      *error = "\"" + text + "\": " + reg + " lies outside " +
               (known_space ? std::string(RegisterSpaceName(selector.space))
                            : std::string("the 4 KB configuration space"));
      return false;
    }
    selector.offset = number;
  } else if (IsRegisterName(selector.space, reg)) {
    selector.name = reg;
  } else {
    *error = "\"" + text + "\": no register is called \"" + reg + "\"";
    return false;
  }
  *out = selector;
  return true;
}

void ReadS3Section(FieldReader& root, Board* board) {
  FieldReader s3 = root.Table("s3");
  std::vector<FieldReader::PlacedString> entries;
  s3.StringArray("restored_by_platform", &entries);
  for (const FieldReader::PlacedString& entry : entries) {
    RegisterSelector selector;
    std::string error;
    if (!ParseRegisterSelector(entry.text, &selector, &error)) {
      s3.errors()->Add(entry.where, "'s3.restored_by_platform' entry " + error);
      continue;
    }
    selector.line = static_cast<int>(entry.where.begin.line);
    selector.column = static_cast<int>(entry.where.begin.column);
    board->s3.restored_by_platform.push_back(selector);
  }
  s3.RejectUnknownKeys();
}

}  // namespace sim
