/*
 * Converts between a machine's configuration spaces and hex dump text. The writer takes the
 * functions one after another, reading the identification fields through the configuration space
 * and the dump bytes straight from its array. The parser works line by line and remembers which
 * function is open: a device line opens one, byte lines fill it, a blank line closes it, and the
 * first bad line stops the parse with its position. Every hex field the parser accepts is
 * range-checked by one helper before it is narrowed or stored.
 */
#include "host/machine/pci_dump.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "driver/platform/pci_regs.h"

namespace sim {

namespace {

constexpr uint32_t kBytesPerLine = 16;
constexpr uint32_t kStandardSpace = 256;

// max is inclusive, and *value is written only on success. The eight-digit limit is what keeps the
// accumulation within 32 bits, so the loop needs no overflow check.
bool ParseHex(const std::string& text, uint32_t max, uint32_t* value) {
  if (text.empty() || text.size() > 8) {
    return false;
  }
  uint32_t result = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
    result = result * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                     ? c - '0'
                                                     : std::tolower(c) - 'a' + 10);
  }
  if (result > max) {
    return false;
  }
  *value = result;
  return true;
}

// "BB:DD.F" or "DDDD:BB:DD.F" (domain 0 only).
bool ParseDeviceName(const std::string& name, PciLocation* location) {
  std::string rest = name;
  // Two colons mean a domain prefix: "0000:3a:00.0" passes the domain check and goes on as
  // "3a:00.0".
  if (std::count(rest.begin(), rest.end(), ':') == 2) {
    uint32_t domain = 0;
    if (!ParseHex(rest.substr(0, rest.find(':')), 0xFFFF, &domain) || domain != 0) {
      return false;
    }
    rest = rest.substr(rest.find(':') + 1);
  }
  size_t colon = rest.find(':');
  size_t dot = rest.find('.');
  uint32_t bus = 0, device = 0, function = 0;
  // The separators are checked first because substr uses their positions as lengths. The limits
  // are the field widths: 8 bits of bus, 5 of device and 3 of function.
  if (colon == std::string::npos || dot == std::string::npos || dot < colon ||
      !ParseHex(rest.substr(0, colon), 0xFF, &bus) ||
      !ParseHex(rest.substr(colon + 1, dot - colon - 1), 0x1F, &device) ||
      !ParseHex(rest.substr(dot + 1), 7, &function)) {
    return false;
  }
  *location = {static_cast<uint8_t>(bus), static_cast<uint8_t>(device),
               static_cast<uint8_t>(function)};
  return true;
}

}  // namespace

std::string FormatPciDump(const Machine& machine) {
  std::string out;
  char text[64];
  for (const auto& [location, function] : machine.functions()) {
    const ConfigSpace& config = function->config();
    // The class code is three bytes long, so the four-byte read is masked to drop the byte after
    // it.
    std::snprintf(text, sizeof(text), "%02x:%02x.%x Class %06x: Device %04x:%04x\n", location.bus,
                  location.device, location.function, config.Read(kPciClassCode, 4) & 0xFFFFFF,
                  config.Read(kPciVendorId, 2), config.Read(kPciDeviceId, 2));
    out += text;
    for (uint32_t offset = 0; offset < kConfigSpaceSize; offset += kBytesPerLine) {
      std::snprintf(text, sizeof(text), offset < kStandardSpace ? "%02x:" : "%03x:", offset);
      out += text;
      for (uint32_t i = 0; i < kBytesPerLine; ++i) {
        std::snprintf(text, sizeof(text), " %02x", config.bytes()[offset + i]);
        out += text;
      }
      out += "\n";
    }
    out += "\n";
  }
  return out;
}

bool ParsePciDump(const std::string& text, std::vector<ParsedDumpFunction>* functions,
                  int* error_line, int* error_column, std::string* error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  ParsedDumpFunction* current = nullptr;
  auto fail = [&](int column, const std::string& message) {
    *error_line = number;
    *error_column = column;
    *error = message;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    // With CRLF line ends getline leaves the '\r', which would make a blank line count as content
    // below.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.find_first_not_of(" \t") == std::string::npos) {
      current = nullptr;  // a blank line ends a function
      continue;
    }
    std::string first = line.substr(0, line.find(' '));
    if (first.find('.') != std::string::npos) {
      PciLocation location;
      if (!ParseDeviceName(first, &location)) {
        return fail(1, "'" + first + "' is not a device name (BB:DD.F)");
      }
      // The search covers the whole output vector, so entries the caller already had in it count
      // as duplicates too.
      for (const ParsedDumpFunction& other : *functions) {
        if (other.location == location) {
          return fail(1, "'" + first + "' is dumped twice");
        }
      }
      functions->push_back({location, {}, number});
      // push_back may move the elements, so the pointer is taken again after each insertion.
      current = &functions->back();
      continue;
    }
    if (current == nullptr) {
      return fail(1, "bytes without a device line before them");
    }
    size_t colon = line.find(':');
    uint32_t offset = 0;
    // The largest offset that passes is 0xFF0, so a full line of 16 bytes still ends inside the
    // 4096-byte space.
    if (colon == std::string::npos ||
        !ParseHex(line.substr(0, colon), kConfigSpaceSize - 1, &offset) ||
        offset % kBytesPerLine != 0) {
      return fail(1, "expected 'OFF: hh hh ...' with OFF a multiple of 0x10 below 0x1000");
    }
    std::istringstream bytes(line.substr(colon + 1));
    std::string token;
    uint32_t count = 0;
    while (bytes >> token) {
      uint32_t value = 0;
      if (count == kBytesPerLine || !ParseHex(token, 0xFF, &value) || token.size() != 2) {
        return fail(static_cast<int>(colon + 2), "expected at most 16 two-digit hex bytes");
      }
      // The vector grows only as far as the bytes given, and skipped lines read as zero: a lone
      // "100: 12" gives 0x101 bytes, the first 0x100 of them zero.
      if (current->bytes.size() < offset + count + 1) {
        current->bytes.resize(offset + count + 1, 0);
      }
      current->bytes[offset + count] = static_cast<uint8_t>(value);
      ++count;
    }
  }
  return true;
}

}  // namespace sim
