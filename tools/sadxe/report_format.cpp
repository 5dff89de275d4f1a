/*
 * Turns numbers, outside text and names into the strings that report sections print or store in
 * JSON. Outside text goes through one byte scanner, which copies printable ASCII and well-formed
 * UTF-8 and escapes what is left; the quoting and board-name helpers build on it. Nothing is kept
 * between calls, so the functions can be used in any order. Both JSON overloads share one
 * template, so they treat invalid bytes alike.
 */
#include "tools/sadxe/report_format.h"

#include <cstdio>

#include "host/text/text_cut.h"

namespace sadxe {

namespace {

constexpr unsigned char kFirstPrintableAscii = 0x20;
constexpr unsigned char kAsciiDelete = 0x7F;
constexpr uint32_t kFirstC1Control = 0x80;
constexpr uint32_t kLastC1Control = 0x9F;

// The parameter is unsigned so that 0x9B prints as \x9B; a signed char would be sign-extended and
// print FFFFFF9B.
void AppendByteEscape(unsigned char byte, std::string* out) {
  char text[8];
  std::snprintf(text, sizeof(text), "\\x%02X", byte);
  *out += text;
}

// The length of the well-formed UTF-8 sequence at bytes[i] (2 to 4) and its code point, or 0
// when the bytes there are not one (stray continuation byte, overlong form, surrogate, beyond
// U+10FFFF, truncated).
size_t Utf8Sequence(const std::string& bytes, size_t i, uint32_t* code_point) {
  const unsigned char lead = static_cast<unsigned char>(bytes[i]);
  size_t length = 0;
  uint32_t value = 0;
  uint32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // Checked before the loop, so a sequence cut off by the end of the string is refused without
  // reading past it.
  if (i + length > bytes.size()) {
    return 0;
  }
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
    if ((next & 0xC0) != 0x80) {
      return 0;
    }
    value = (value << 6) | (next & 0x3F);
  }
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  // The minimum catches overlong forms: C0 AF decodes to 0x2F, below 0x80, and is refused. ED A0
  // 80 decodes to 0xD800, a surrogate.
  if (value < minimum || value > 0x10FFFF || surrogate) {
    return 0;
  }
  *code_point = value;
  return length;
}

template <typename Json>
std::string Dump(const Json& json, int indent) {
  // The false argument leaves UTF-8 unescaped. The library's default error handler would throw on
  // an invalid byte.
  return json.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string OffsetText(uint64_t offset, int digits) {
  return "@" + Hex(offset, digits);
}

// The masks wrap a value that is too large instead of widening the text: device 32 prints as 00.
std::string PciFunctionText(unsigned bus, unsigned device, unsigned function) {
  char text[16];
  std::snprintf(text, sizeof(text), "%02X:%02X.%X", bus & 0xFF, device & 0x1F, function & 0x7);
  return text;
}

std::string Printable(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char byte = static_cast<unsigned char>(bytes[i]);
    // Doubling the backslash keeps outside text that spells out \x1B distinct from the escape
    // written for a real 0x1B byte.
    if (byte == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    if (byte >= kFirstPrintableAscii && byte < kAsciiDelete) {
      out += static_cast<char>(byte);
      ++i;
      continue;
    }
    uint32_t code_point = 0;
    // DEL and the C0 controls skip the decoder and keep length 0, so they are escaped as single
    // bytes. U+009B, stored as C2 9B, decodes but becomes \xC2\x9B.
    const size_t length = byte >= 0x80 ? Utf8Sequence(bytes, i, &code_point) : 0;
    const bool c1_control = code_point >= kFirstC1Control && code_point <= kLastC1Control;
    if (length == 0 || c1_control) {
      // One escape per byte: a C1 control's two bytes, or a byte that is not UTF-8.
      const size_t count = length == 0 ? 1 : length;
      for (size_t k = 0; k < count; ++k) {
        AppendByteEscape(static_cast<unsigned char>(bytes[i + k]), &out);
      }
      i += count;
      continue;
    }
    out.append(bytes, i, length);
    i += length;
  }
  return out;
}

const char* MemoryTypeName(EFI_MEMORY_TYPE type) {
  switch (type) {
    case EfiBootServicesData:
      return "EfiBootServicesData";
    case EfiBootServicesCode:
      return "EfiBootServicesCode";
    case EfiRuntimeServicesData:
      return "EfiRuntimeServicesData";
    case EfiACPIReclaimMemory:
      return "EfiACPIReclaimMemory";
    case EfiACPIMemoryNVS:
      return "EfiACPIMemoryNVS";
    case EfiReservedMemoryType:
      return "EfiReservedMemoryType";
    default:
      return "other";
  }
}

// The cut comes before the escaping, so it can't split an escape; the quoted result may therefore
// be longer than the cut text.
std::string Quoted(const std::string& text) {
  return "'" + Printable(sim::CutText(text)) + "'";
}

std::string BoardNameText(const std::string& name) {
  return name.empty() ? std::string("(unnamed)") : Printable(name);
}

std::string BoardHeading(const std::string& name, const std::string& source) {
  return BoardNameText(name) + " (" + Printable(source) + ")";
}

std::string Ordinal(uint64_t n) {
  const uint64_t last_two = n % 100;
  const char* suffix = "th";
  // 11, 12 and 13 keep "th" in every hundred: 112 leaves 12 and gives "112th", while 121 leaves 21
  // and gives "121st".
  if (last_two < 11 || last_two > 13) {
    switch (n % 10) {
      case 1:
        suffix = "st";
        break;
      case 2:
        suffix = "nd";
        break;
      case 3:
        suffix = "rd";
        break;
      default:
        break;
    }
  }
  return std::to_string(n) + suffix;
}

// A run of other characters becomes one underscore, and none is left at either end: "--IO Read
// (x)" gives "io_read_x". A name without ASCII letters or digits gives an empty key.
std::string JsonKey(const std::string& name) {
  std::string key;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      key += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      key += c;
    } else if (!key.empty() && key.back() != '_') {
      key += '_';
    }
  }
  while (!key.empty() && key.back() == '_') {
    key.pop_back();
  }
  return key;
}

std::string DumpJson(const nlohmann::json& json, int indent) {
  return Dump(json, indent);
}

std::string DumpJson(const nlohmann::ordered_json& json, int indent) {
  return Dump(json, indent);
}

}  // namespace sadxe
