// Reading board-file tables field by field, with errors that name the file, the line and the
// field, and rejection of unknown keys (a misspelt field is an error, not a silent default).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "driver/platform/uefi_base.h"
#include "host/board/board_loader.h"
#include "host/machine/machine.h"

namespace sim {

// Collects the first error of a load.
class BoardErrors {
 public:
  explicit BoardErrors(std::string file) : file_(std::move(file)) {}
  void Add(const toml::source_region& where, const std::string& message);
  void Add(const std::string& message);
  // An error in another file the board names (a configuration-space dump, ...).
  void AddInFile(const std::string& file, int line, int column, const std::string& message);
  bool failed() const { return failed_; }
  const BoardError& first() const { return first_; }
  const std::string& file() const { return file_; }

 private:
  std::string file_;
  bool failed_ = false;
  BoardError first_;
};

// A view of one TOML table. Each getter leaves *out unchanged when the key is absent, and
// reports an error (and returns false) when it is present with the wrong type or range.
// Path is the table's dotted name, used in messages ("policy.graphics").
class FieldReader {
 public:
  FieldReader(const toml::table* table, std::string path, BoardErrors* errors);

  bool has(const std::string& key) const;
  bool U8(const std::string& key, uint8_t* out);
  bool U16(const std::string& key, uint16_t* out);
  bool U32(const std::string& key, uint32_t* out);
  bool U64(const std::string& key, uint64_t* out);
  bool Int(const std::string& key, int64_t min, int64_t max, int64_t* out);
  bool Bool(const std::string& key, bool* out);
  bool String(const std::string& key, std::string* out);
  // "8-4-4-4-12" hex text.
  bool Guid(const std::string& key, EFI_GUID* out);
  // "bus/device/function", e.g. "0/2/0".
  bool Location(const std::string& key, PciLocation* out);
  // An array of integers, each within [0, max], with exactly `count` entries when count > 0.
  bool U8Array(const std::string& key, size_t count, std::vector<uint8_t>* out);
  // The same with 16-bit entries.
  bool U16Array(const std::string& key, size_t count, std::vector<uint16_t>* out);
  // An array of strings, each with its position for later messages.
  struct PlacedString {
    std::string text;
    toml::source_region where;
  };
  bool StringArray(const std::string& key, std::vector<PlacedString>* out);
  // A sub-table; returns a reader over an empty table when absent (so its getters do nothing).
  FieldReader Table(const std::string& key);
  // An array of tables; empty when absent.
  std::vector<FieldReader> TableArray(const std::string& key);
  // Reports keys this reader was never asked about. Call after reading every field.
  void RejectUnknownKeys();

  const toml::table* table() const { return table_; }
  const std::string& path() const { return path_; }
  BoardErrors* errors() const { return errors_; }
  // The source position of a key (or of the table when key is empty), for custom messages.
  toml::source_region where(const std::string& key = "") const;

 private:
  const toml::node* Get(const std::string& key);
  // A string field that parse turns into a value; expected says what it must look like.
  bool TextField(const std::string& key, const std::function<bool(const std::string&)>& parse,
                 const char* expected);
  bool Unsigned(const std::string& key, uint64_t max, uint64_t* out);
  bool UnsignedArray(const std::string& key, size_t count, uint64_t max, const char* what,
                     std::vector<uint64_t>* out);

  const toml::table* table_;
  std::string path_;
  BoardErrors* errors_;
  std::set<std::string> asked_;
};

// "0/2/0" -> location; false on bad text or out-of-range numbers.
bool ParsePciLocation(const std::string& text, PciLocation* out);

}  // namespace sim
