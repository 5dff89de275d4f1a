// Cutting text that came from outside to a length a message can show: an echoed bad value (an
// argument, a board string, a line of input) is a few dozen bytes in a message, never the whole
// of a megabyte-long string.
#pragma once

#include <cstddef>
#include <string>

namespace sim {

// The longest piece of outside text a message quotes.
constexpr size_t kQuotedTextBytes = 64;

// `text` itself when it holds at most `limit` bytes, else its first `limit` bytes followed by
// "... (N bytes)". The cut may fall inside a UTF-8 sequence; the caller's escaping (Printable)
// shows such a byte as \xHH.
std::string CutText(const std::string& text, size_t limit = kQuotedTextBytes);

}  // namespace sim
