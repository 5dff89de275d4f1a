#include "host/text/number_text.h"

#include <limits>

#include "host/text/text_cut.h"

namespace sim {

namespace {

constexpr int kMaxHexDigits = 16;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

bool IsDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

bool Fail(const std::string& text, const char* reason, std::string* why) {
  *why = "'" + CutText(text) + "' is not a number: " + reason;
  return false;
}

bool ParseHex(const std::string& text, uint64_t* value, std::string* why) {
  const std::string digits = text.substr(2);
  if (digits.empty()) {
    return Fail(text, "no hex digits after 0x", why);
  }
  uint64_t result = 0;
  for (char c : digits) {
    const int digit = HexDigit(c);
    if (digit < 0) {
      return Fail(text, "0x must be followed by hex digits only", why);
    }
    result = (result << 4) | static_cast<uint64_t>(digit);
  }
  // Leading zeros are harmless in hex ("0x00000010"); only significant digits count.
  const size_t significant = digits.find_first_not_of('0');
  if (significant != std::string::npos && digits.size() - significant > kMaxHexDigits) {
    return Fail(text, "it does not fit in 64 bits", why);
  }
  *value = result;
  return true;
}

bool ParseDecimal(const std::string& text, uint64_t* value, std::string* why) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t result = 0;
  for (char c : text) {
    if (!IsDecimalDigit(c)) {
      return Fail(text, "write hex as 0x... and decimal with digits only (no sign, no blanks)",
                  why);
    }
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (result > (kMax - digit) / 10) {
      return Fail(text, "it does not fit in 64 bits", why);
    }
    result = result * 10 + digit;
  }
  if (text.size() > 1 && text[0] == '0') {
    // "010" would be 8 to some readers and 10 to others.
    return Fail(text, "a decimal number has no leading zero (write hex as 0x...)", why);
  }
  *value = result;
  return true;
}

}  // namespace

bool ParseNumberText(const std::string& text, uint64_t* value, std::string* why) {
  if (text.empty()) {
    return Fail(text, "it is empty", why);
  }
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return ParseHex(text, value, why);
  }
  return ParseDecimal(text, value, why);
}

}  // namespace sim
