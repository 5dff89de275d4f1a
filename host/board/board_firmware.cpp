/*
 * Turns a board file's firmware volumes into spec structs and converts between EFI status codes
 * and their names. ParseFirmwareVolumes walks the volumes, then ReadFile and ReadSection descend
 * to files and sections, where ReadSectionBytes fetches the bytes from a fixture, a disk file or
 * hex text. Faults go into the reader's error log and travel up as false, while parsing carries on
 * with the siblings. A section or file joins its parent only when its own fields were read without
 * fault.
 */
#include "host/board/board_firmware.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "host/board/bounded_file.h"
#include "host/board/embedded_fixtures.h"

namespace sim {

namespace {

struct NamedStatus {
  const char* name;
  EFI_STATUS status;
};

// Both directions of the name conversion search this table, so a status added here becomes
// readable and printable at once.
constexpr NamedStatus kStatusNames[] = {
    {"EFI_SUCCESS", EFI_SUCCESS},
    {"EFI_WARN_UNKNOWN_GLYPH", EFI_WARN_UNKNOWN_GLYPH},
    {"EFI_WARN_DELETE_FAILURE", EFI_WARN_DELETE_FAILURE},
    {"EFI_WARN_WRITE_FAILURE", EFI_WARN_WRITE_FAILURE},
    {"EFI_WARN_BUFFER_TOO_SMALL", EFI_WARN_BUFFER_TOO_SMALL},
    {"EFI_WARN_STALE_DATA", EFI_WARN_STALE_DATA},
    {"EFI_LOAD_ERROR", EFI_LOAD_ERROR},
    {"EFI_INVALID_PARAMETER", EFI_INVALID_PARAMETER},
    {"EFI_UNSUPPORTED", EFI_UNSUPPORTED},
    {"EFI_BAD_BUFFER_SIZE", EFI_BAD_BUFFER_SIZE},
    {"EFI_BUFFER_TOO_SMALL", EFI_BUFFER_TOO_SMALL},
    {"EFI_NOT_READY", EFI_NOT_READY},
    {"EFI_DEVICE_ERROR", EFI_DEVICE_ERROR},
    {"EFI_WRITE_PROTECTED", EFI_WRITE_PROTECTED},
    {"EFI_OUT_OF_RESOURCES", EFI_OUT_OF_RESOURCES},
    {"EFI_VOLUME_CORRUPTED", EFI_VOLUME_CORRUPTED},
    {"EFI_NOT_FOUND", EFI_NOT_FOUND},
    {"EFI_ACCESS_DENIED", EFI_ACCESS_DENIED},
    {"EFI_ALREADY_STARTED", EFI_ALREADY_STARTED},
    {"EFI_ABORTED", EFI_ABORTED},
    {"EFI_SECURITY_VIOLATION", EFI_SECURITY_VIOLATION},
};

// An absent key counts as success and leaves *out alone, so the caller's default stands; a key
// that is present but unreadable returns false.
bool ReadStatusField(FieldReader& reader, const std::string& key, bool warnings_only,
                     EFI_STATUS* out) {
  std::string name;
  if (!reader.has(key) || !reader.String(key, &name)) {
    return !reader.has(key);
  }
  EFI_STATUS status = EFI_SUCCESS;
  if (!ParseStatusName(name, &status)) {
    reader.errors()->Add(reader.where(key), "'" + reader.path() + "." + key +
                                                "' is not a status name (\"EFI_WARN_STALE_DATA\")");
    return false;
  }
  // EFI_ERROR tests the high bit, which warnings leave clear. EFI_NOT_FOUND is therefore refused
  // for read_file_status but accepted for a section's status.
  if (warnings_only && EFI_ERROR(status)) {
    reader.errors()->Add(reader.where(key),
                         "'" + reader.path() + "." + key + "' must be EFI_SUCCESS or a warning");
    return false;
  }
  *out = status;
  return true;
}

// Exactly one of fixture, file and hex gives the section's bytes.
bool ReadSectionBytes(FieldReader& reader, const Board& board, FirmwareSectionSpec* section) {
  // Each has() adds 0 or 1, so a table with fixture and hex gives 2 and one with none of the three
  // gives 0; both are refused before anything is loaded.
  int sources = reader.has("fixture") + reader.has("file") + reader.has("hex");
  if (sources != 1) {
    reader.errors()->Add(reader.where(),
                         "'" + reader.path() + "' needs exactly one of fixture, file and hex");
    return false;
  }
  std::string value;
  std::string error;
  if (reader.has("fixture")) {
    if (!reader.String("fixture", &value))
      return false;
    section->source = "fixture " + value;
    if (!ReadFixture(value, &section->data, &error)) {
      reader.errors()->Add(reader.where("fixture"), error);
      return false;
    }
    return true;
  }
  if (reader.has("file")) {
    if (!reader.String("file", &value))
      return false;
    std::filesystem::path path(value);
    if (path.is_relative()) {
      // With a board at boards/a.toml, tables/extra.aml is read from boards/tables/extra.aml.
      // board.source must be set before parsing starts.
      path = std::filesystem::path(board.source).parent_path() / path;
    }
    section->source = "file " + value;
    if (!ReadBoundedFile(path.string(), kMaxSectionFileBytes, "'" + path.string() + "'",
                         &section->data, &error)) {
      reader.errors()->Add(reader.where("file"), "'" + reader.path() + ".file': " + error);
      return false;
    }
    return true;
  }
  if (!reader.String("hex", &value))
    return false;
  section->source = "hex";
  if (!ParseHexBytes(value, &section->data, &error)) {
    reader.errors()->Add(reader.where("hex"), "'" + reader.path() + ".hex': " + error);
    return false;
  }
  return true;
}

bool ReadSection(FieldReader reader, const Board& board, FirmwareFileSpec* file) {
  FirmwareSectionSpec section;
  bool ok = ReadSectionBytes(reader, board, &section);
  // The call stands left of && so that status is still checked after the bytes failed; swapped,
  // short-circuiting would skip it and its error.
  ok = ReadStatusField(reader, "status", false, &section.status) && ok;
  reader.RejectUnknownKeys();
  if (ok) {
    file->raw_sections.push_back(std::move(section));
  }
  return ok;
}

bool ReadFile(FieldReader reader, const Board& board, FirmwareVolumeSpec* volume) {
  FirmwareFileSpec file;
  bool ok = true;
  if (!reader.has("guid")) {
    reader.errors()->Add(reader.where(), "'" + reader.path() + "' needs a guid");
    ok = false;
  }
  ok = reader.Guid("guid", &file.guid) && ok;
  ok = reader.String("name", &file.name) && ok;
  ok = ReadStatusField(reader, "read_file_status", true, &file.read_file_status) && ok;
  for (FieldReader section : reader.TableArray("sections")) {
    // One bad section does not stop the loop, but it keeps the whole file out of the volume.
    ok = ReadSection(section, board, &file) && ok;
  }
  reader.RejectUnknownKeys();
  if (ok) {
    volume->files.push_back(std::move(file));
  }
  return ok;
}

}  // namespace

// "53 53 44 54", "53534454" or "0x53, 0x53": pairs of hex digits, with blanks, commas and 0x
// prefixes between bytes.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* bytes, std::string* error) {
  bytes->clear();
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
      ++i;
      continue;
    }
    // This test must precede the digit pair: '0' is a hex digit but 'x' is not, so 0x53 would fail
    // as a pair. The text "0x53, 0x53" yields two bytes.
    if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      i += 2;
      continue;
    }
    // A lone last digit fails here too: "53 5" reports character 4, counted from 1. Bytes decoded
    // before the fault stay in *bytes.
    if (i + 1 >= text.size() || !std::isxdigit(static_cast<unsigned char>(c)) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
      *error = "hex text must be pairs of hex digits (at character " + std::to_string(i + 1) + ")";
      return false;
    }
    bytes->push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return true;
}

bool ReadFixture(const std::string& name, std::vector<uint8_t>* bytes, std::string* error) {
  // An empty name passes this loop and is left to the lookup.
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') {
      *error = "fixture name '" + name + "' must be letters, digits, '_' or '-'";
      return false;
    }
  }
  if (!FindEmbeddedFixture(name, bytes)) {
    *error = "no compiled fixture '" + name + "' (the fixtures built in are:";
    for (const std::string& known : EmbeddedFixtureNames()) {
      *error += " " + known;
    }
    *error += ")";
    return false;
  }
  return true;
}

std::string StatusName(EFI_STATUS status) {
  for (const NamedStatus& named : kStatusNames) {
    if (named.status == status) {
      return named.name;
    }
  }
  // Two characters of prefix, sixteen digits and the terminator take 19 of the 32 bytes.
  // ParseStatusName does not accept this form back.
  char text[32];
  std::snprintf(text, sizeof(text), "0x%016llX", static_cast<unsigned long long>(status));
  return text;
}

bool ParseStatusName(const std::string& name, EFI_STATUS* status) {
  for (const NamedStatus& named : kStatusNames) {
    if (name == named.name) {
      *status = named.status;
      return true;
    }
  }
  return false;
}

bool ParseFirmwareVolumes(FieldReader& root, Board* board) {
  bool ok = true;
  for (FieldReader volume_reader : root.TableArray("firmware_volume")) {
    FirmwareVolumeSpec volume;
    for (FieldReader file : volume_reader.TableArray("file")) {
      ok = ReadFile(file, *board, &volume) && ok;
    }
    volume_reader.RejectUnknownKeys();
    // Appended even when a file failed, without that file; the false result tells the caller.
    board->firmware_volumes.push_back(std::move(volume));
  }
  return ok;
}

}  // namespace sim
