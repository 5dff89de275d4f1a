// Reading the files a board names (the board file itself, section files, compiled fixtures, the
// PCI dump): regular files only, with a size limit, so that a device such as /dev/zero, a FIFO
// that never ends (or never opens) or a huge sparse file ends in a clear error instead of a hang
// or exhausted memory. The one reader of such files on the host side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The largest board file: board text, hex sections included, is far smaller.
constexpr size_t kMaxBoardFileBytes = 4u << 20;
// The largest file a firmware section may come from: larger than any table, option ROM or VBT.
constexpr size_t kMaxSectionFileBytes = 16u << 20;

// Reads at most `limit` bytes of `path` into *bytes. Fails when the path names anything but a
// regular file (a directory, a FIFO, a device, a socket), cannot be read, or holds more than
// `limit` bytes, with *error set to
// "cannot read <what>: <reason>" (what: "the board file", "'tables/x.aml'").
bool ReadBoundedFile(const std::string& path, size_t limit, const std::string& what,
                     std::vector<uint8_t>* bytes, std::string* error);

}  // namespace sim
