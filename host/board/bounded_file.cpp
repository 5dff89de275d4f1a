#include "host/board/bounded_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace sim {

namespace {

constexpr size_t kChunkBytes = 64 * 1024;

std::string SizeText(size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  return std::to_string(bytes) + " bytes";
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool ReadBoundedFile(const std::string& path, size_t limit, const std::string& what,
                     std::vector<uint8_t>* bytes, std::string* error) {
  const std::string prefix = "cannot read " + what + ": ";
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    *error = prefix + "it is a directory, not a file";
    return false;
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    *error = prefix + std::strerror(errno);
    return false;
  }
  // Read in chunks and stop one byte past the limit: the size a file reports can be wrong (a
  // device, a pipe) and a sparse file's size says nothing about the memory it would take.
  bytes->clear();
  std::vector<uint8_t> chunk(kChunkBytes);
  while (true) {
    const size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
    if (bytes->size() + got > limit) {
      bytes->clear();
      *error = prefix + "it holds more than the " + SizeText(limit) + " such a file may hold";
      return false;
    }
    bytes->insert(bytes->end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(got));
    if (got < chunk.size()) {
      break;
    }
  }
  if (std::ferror(file.get())) {
    *error = prefix + std::strerror(errno);
    bytes->clear();
    return false;
  }
  return true;
}

}  // namespace sim
