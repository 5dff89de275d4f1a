/*
 * Reads typed values out of a parsed TOML table and records what is wrong with them. A FieldReader
 * wraps one table with its dotted path and hands out readers for nested tables, which report to
 * the same BoardErrors. The methods for single values share a contract: a missing key succeeds and
 * leaves the output as it was, so callers store defaults first, while a bad value adds an error
 * and returns false. Reads also note which key they asked for. RejectUnknownKeys compares the
 * table with those notes, so it has to run after them.
 */
#include "host/board/toml_fields.h"

#include <cstdio>
#include <functional>
#include <limits>

#include "host/firmware/dxe.h"
#include "host/text/number_text.h"

namespace sim {

// Gives "file:line:column: message" and leaves out what is not known. A line of 0 drops the column
// as well, which gives "file: message".
std::string BoardError::ToString() const {
  std::string text = file;
  if (line > 0) {
    text += ":" + std::to_string(line);
    if (column > 0) {
      text += ":" + std::to_string(column);
    }
  }
  return text + ": " + message;
}

// The first error wins and later calls do nothing, so a caller may read on after a failure without
// a follow-up error hiding the cause.
void BoardErrors::Add(const toml::source_region& where, const std::string& message) {
  if (failed_) {
    return;
  }
  failed_ = true;
  first_.file = file_;
  first_.line = static_cast<int>(where.begin.line);
  first_.column = static_cast<int>(where.begin.column);
  first_.message = message;
}

// For an error that has no position in the board file; line and column are not touched.
void BoardErrors::Add(const std::string& message) {
  if (failed_) {
    return;
  }
  failed_ = true;
  first_.file = file_;
  first_.message = message;
}

// For an error inside a file that the board refers to: the given name replaces file_, and the
// position counts in that other file.
void BoardErrors::AddInFile(const std::string& file, int line, int column,
                            const std::string& message) {
  if (failed_) {
    return;
  }
  failed_ = true;
  first_.file = file;
  first_.line = line;
  first_.column = column;
  first_.message = message;
}

namespace {

// Readers keep a bare pointer to their table, so the empty one is a static that outlives them.
const toml::table& EmptyTable() {
  static const toml::table empty;
  return empty;
}

// The top-level table has an empty path, so its keys are shown without a leading dot: "pcie" at
// the top, "policy.pcie" one level down.
std::string Join(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

}  // namespace

// A null table stands for a missing one: lookups in the empty table find nothing, so the other
// methods need no null check. The reader owns neither the table nor the errors, and both have to
// outlive it.
FieldReader::FieldReader(const toml::table* table, std::string path, BoardErrors* errors)
    : table_(table != nullptr ? table : &EmptyTable()), path_(std::move(path)), errors_(errors) {}

// Does not note the key as asked for, so a key that is merely tested here is still refused by
// RejectUnknownKeys.
bool FieldReader::has(const std::string& key) const {
  return table_->contains(key);
}

// An absent or empty key gives the position of the table itself, so an error about a missing field
// still has a place to point at.
toml::source_region FieldReader::where(const std::string& key) const {
  if (!key.empty()) {
    if (const toml::node* node = table_->get(key)) {
      return node->source();
    }
  }
  return table_->source();
}

// Notes the key whether or not it exists, and returns null if it does not.
const toml::node* FieldReader::Get(const std::string& key) {
  asked_.insert(key);
  return table_->get(key);
}

// `max` is inclusive. *out is written on success alone, which U8, U16 and U32 rely on.
bool FieldReader::Unsigned(const std::string& key, uint64_t max, uint64_t* out) {
  const toml::node* node = Get(key);
  if (node == nullptr) {
    return true;
  }
  const auto* integer = node->as_integer();
  if (integer == nullptr) {
    errors_->Add(node->source(), "'" + Join(path_, key) + "' must be an integer");
    return false;
  }
  int64_t value = integer->get();
  // Negative values are caught before the cast, which would turn -1 into 0xFFFFFFFFFFFFFFFF.
  if (value < 0 || static_cast<uint64_t>(value) > max) {
    char limit[32];
    std::snprintf(limit, sizeof(limit), "0x%llX", static_cast<unsigned long long>(max));
    errors_->Add(node->source(), "'" + Join(path_, key) + "' is out of range (0 to " + limit + ")");
    return false;
  }
  *out = static_cast<uint64_t>(value);
  return true;
}

bool FieldReader::U8(const std::string& key, uint8_t* out) {
  // Starts from the current value: if the key is absent or bad, Unsigned() leaves it alone and the
  // write-back below changes nothing. The limit of 0xFF keeps the narrowing from losing bits.
  uint64_t value = *out;
  bool ok = Unsigned(key, 0xFF, &value);
  *out = static_cast<uint8_t>(value);
  return ok;
}

bool FieldReader::U16(const std::string& key, uint16_t* out) {
  uint64_t value = *out;
  bool ok = Unsigned(key, 0xFFFF, &value);
  *out = static_cast<uint16_t>(value);
  return ok;
}

bool FieldReader::U32(const std::string& key, uint32_t* out) {
  uint64_t value = *out;
  bool ok = Unsigned(key, 0xFFFFFFFF, &value);
  *out = static_cast<uint32_t>(value);
  return ok;
}

bool FieldReader::U64(const std::string& key, uint64_t* out) {
  // TOML integers are signed 64-bit: values above 0x7FFFFFFFFFFFFFFF are written as strings
  // ("0xFFFFFFFFFFFFFFFF"), which this also accepts.
  const toml::node* node = table_->get(key);
  // The lookup above goes around Get(), so this branch has to note the key itself; on the other
  // path Unsigned() does it.
  if (node != nullptr && node->is_string()) {
    asked_.insert(key);
    uint64_t value = 0;
    std::string why;
    if (!ParseNumberText(node->as_string()->get(), &value, &why)) {
      errors_->Add(node->source(), "'" + Join(path_, key) + "': " + why);
      return false;
    }
    *out = value;
    return true;
  }
  // No TOML integer exceeds this limit, so among integers just the negative ones are refused here.
  return Unsigned(key, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()), out);
}

// Both bounds are inclusive and, unlike in Unsigned(), the lower one is the caller's choice and
// may be negative.
bool FieldReader::Int(const std::string& key, int64_t min, int64_t max, int64_t* out) {
  const toml::node* node = Get(key);
  if (node == nullptr) {
    return true;
  }
  const auto* integer = node->as_integer();
  if (integer == nullptr) {
    errors_->Add(node->source(), "'" + Join(path_, key) + "' must be an integer");
    return false;
  }
  int64_t value = integer->get();
  if (value < min || value > max) {
    errors_->Add(node->source(), "'" + Join(path_, key) + "' is out of range (" +
                                     std::to_string(min) + " to " + std::to_string(max) + ")");
    return false;
  }
  *out = value;
  return true;
}

bool FieldReader::Bool(const std::string& key, bool* out) {
  const toml::node* node = Get(key);
  if (node == nullptr) {
    return true;
  }
  if (!node->is_boolean()) {
    errors_->Add(node->source(), "'" + Join(path_, key) + "' must be true or false");
    return false;
  }
  *out = node->as_boolean()->get();
  return true;
}

bool FieldReader::String(const std::string& key, std::string* out) {
  const toml::node* node = Get(key);
  if (node == nullptr) {
    return true;
  }
  if (!node->is_string()) {
    errors_->Add(node->source(), "'" + Join(path_, key) + "' must be a string");
    return false;
  }
  *out = node->as_string()->get();
  return true;
}

// `parse` checks the text and also stores the result through what it captured. It is not called
// for a missing key or a value that is no string, so the target then keeps its default. `expected`
// completes the message "must be ...".
bool FieldReader::TextField(const std::string& key,
                            const std::function<bool(const std::string&)>& parse,
                            const char* expected) {
  asked_.insert(key);
  std::string text;
  if (!has(key)) {
    return true;
  }
  if (!String(key, &text)) {
    return false;
  }
  if (!parse(text)) {
    errors_->Add(where(key), "'" + Join(path_, key) + "' must be " + expected);
    return false;
  }
  return true;
}

bool FieldReader::Guid(const std::string& key, EFI_GUID* out) {
  return TextField(
      key, [out](const std::string& text) { return ParseGuid(text, out); },
      "a GUID like 12345678-9ABC-DEF0-1234-56789ABCDEF0");
}

// *out is written after all three parts have passed, so a bad text leaves it unchanged.
bool ParsePciLocation(const std::string& text, PciLocation* out) {
  // Three numbers separated by '/', each in the strict number form and within its range (a
  // bus of 4294967298 is an error, not bus 2).
  constexpr uint64_t kLimits[3] = {255, 31, 7};
  uint64_t parts[3] = {};
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    // The first two parts end at a slash and the third takes the rest. In "0/28/4" they start at
    // 0, 2 and 5 and end before 1, 4 and 6. A text with fewer than two slashes fails here.
    const size_t end = i < 2 ? text.find('/', start) : text.size();
    if (end == std::string::npos) {
      return false;
    }
    std::string why;
    if (!ParseNumberText(text.substr(start, end - start), &parts[i], &why) ||
        parts[i] > kLimits[i]) {
      return false;
    }
    // A slash that was found lies inside the text, so the next start is at most text.size() and
    // substr() cannot throw. "1/2/" gives an empty third part.
    start = end + 1;
  }
  *out = PciLocation{static_cast<uint8_t>(parts[0]), static_cast<uint8_t>(parts[1]),
                     static_cast<uint8_t>(parts[2])};
  return true;
}

bool FieldReader::Location(const std::string& key, PciLocation* out) {
  return TextField(
      key, [out](const std::string& text) { return ParsePciLocation(text, out); },
      "\"bus/device/function\" (bus 0-255, device 0-31, function 0-7)");
}

// A count of 0 accepts any length. A missing key returns false as well, but without an error, so
// callers have to tell the two cases apart.
bool FieldReader::UnsignedArray(const std::string& key, size_t count, uint64_t max,
                                const char* what, std::vector<uint64_t>* out) {
  const toml::node* node = Get(key);
  if (node == nullptr) {
    return false;
  }
  const toml::array* array = node->as_array();
  if (array == nullptr || (count > 0 && array->size() != count)) {
    errors_->Add(node->source(), "'" + Join(path_, key) + "' must be an array of " +
                                     (count > 0 ? std::to_string(count) + " " : "") + what +
                                     " values");
    return false;
  }
  char limit[32];
  std::snprintf(limit, sizeof(limit), "0x%llX", static_cast<unsigned long long>(max));
  // Collected apart from *out, so a bad entry halfway through leaves the caller's vector as it
  // was.
  std::vector<uint64_t> values;
  for (const toml::node& element : *array) {
    const auto* integer = element.as_integer();
    if (integer == nullptr || integer->get() < 0 || static_cast<uint64_t>(integer->get()) > max) {
      errors_->Add(element.source(),
                   "'" + Join(path_, key) + "' entries must be 0 to " + std::string(limit));
      return false;
    }
    values.push_back(static_cast<uint64_t>(integer->get()));
  }
  *out = values;
  return true;
}

bool FieldReader::U8Array(const std::string& key, size_t count, std::vector<uint8_t>* out) {
  std::vector<uint64_t> values;
  if (!UnsignedArray(key, count, 0xFF, "byte", &values)) {
    // False meant absent or bad. An absent key counts as success with the default kept; for a
    // present one the error is already recorded.
    return !has(key);
  }
  out->assign(values.begin(), values.end());
  return true;
}

bool FieldReader::U16Array(const std::string& key, size_t count, std::vector<uint16_t>* out) {
  std::vector<uint64_t> values;
  if (!UnsignedArray(key, count, 0xFFFF, "16-bit", &values)) {
    return !has(key);
  }
  out->assign(values.begin(), values.end());
  return true;
}

bool FieldReader::StringArray(const std::string& key, std::vector<PlacedString>* out) {
  const toml::node* node = Get(key);
  if (node == nullptr) {
    return true;
  }
  const toml::array* array = node->as_array();
  if (array == nullptr) {
    errors_->Add(node->source(), "'" + Join(path_, key) + "' must be an array of strings");
    return false;
  }
  std::vector<PlacedString> values;
  for (const toml::node& element : *array) {
    const auto* text = element.as_string();
    if (text == nullptr) {
      errors_->Add(element.source(), "'" + Join(path_, key) + "' entries must be strings");
      return false;
    }
    // Each string carries its own position, so a later check of its content can point at the entry
    // instead of the whole array.
    values.push_back(PlacedString{text->get(), element.source()});
  }
  *out = std::move(values);
  return true;
}

// A missing or wrongly typed table still gives a usable reader, one that reads as empty and keeps
// the path for messages. The new reader notes its own keys and needs its own RejectUnknownKeys
// call.
FieldReader FieldReader::Table(const std::string& key) {
  const toml::node* node = Get(key);
  if (node == nullptr) {
    return FieldReader(nullptr, Join(path_, key), errors_);
  }
  if (!node->is_table()) {
    errors_->Add(node->source(), "'" + Join(path_, key) + "' must be a table");
    return FieldReader(nullptr, Join(path_, key), errors_);
  }
  return FieldReader(node->as_table(), Join(path_, key), errors_);
}

std::vector<FieldReader> FieldReader::TableArray(const std::string& key) {
  std::vector<FieldReader> readers;
  const toml::node* node = Get(key);
  if (node == nullptr) {
    return readers;
  }
  const toml::array* array = node->as_array();
  if (array == nullptr) {
    errors_->Add(node->source(), "'" + Join(path_, key) + "' must be an array of tables ([[" +
                                     Join(path_, key) + "]])");
    return readers;
  }
  size_t index = 0;
  for (const toml::node& element : *array) {
    // The index advances for a skipped entry too, so the path shows the place in the array: if
    // entry 0 is no table, the first reader returned is still "pcie[1]".
    std::string path = Join(path_, key) + "[" + std::to_string(index++) + "]";
    if (!element.is_table()) {
      errors_->Add(element.source(), "'" + path + "' must be a table");
      continue;
    }
    readers.emplace_back(element.as_table(), path, errors_);
  }
  return readers;
}

// Looks at the keys of this table and not inside nested ones. It stops at the first unknown key,
// since BoardErrors would drop a second report.
void FieldReader::RejectUnknownKeys() {
  for (const auto& [key, node] : *table_) {
    if (asked_.count(std::string(key.str())) == 0) {
      errors_->Add(node.source(), "unknown field '" + Join(path_, std::string(key.str())) + "'");
      return;
    }
  }
}

}  // namespace sim
