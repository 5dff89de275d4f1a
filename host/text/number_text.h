// Numbers written as text by users: addresses and register values on the sadxe command line,
// and the string form of 64-bit board fields. One strict form everywhere, so that a typo is an
// error and never a different number.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// Accepts "0x" (or "0X") followed by 1 to 16 hex digits, or decimal digits without a leading
// zero ("0" itself is fine), the whole text and nothing else: no sign, no blanks, no octal.
// On failure returns false and sets *why to a message that quotes the text
// ("'0x0x10' is not a number: ..."), a long text cut to a readable length.
bool ParseNumberText(const std::string& text, uint64_t* value, std::string* why);

}  // namespace sim
