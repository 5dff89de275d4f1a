#include "host/board/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

// What a file that is not a regular file is, for the message.
const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "a directory";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return "a device";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "not a regular file";
}

// Opens `path` for reading only when it is a regular file. The open does not block (a FIFO
// without a writer would wait forever) and the check is made on the opened file itself, so a
// name that changes between a check and the open cannot slip through.
std::FILE* OpenRegularFile(const std::string& path, std::string* reason) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return nullptr;
  }
  struct stat info = {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *reason = std::string("it is ") + FileKind(info.st_mode) + ", not a regular file";
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    *reason = std::strerror(errno);
    ::close(fd);
  }
  return file;
}

}  // namespace

bool ReadBoundedFile(const std::string& path, size_t limit, const std::string& what,
                     std::vector<uint8_t>* bytes, std::string* error) {
  const std::string prefix = "cannot read " + what + ": ";
  std::string reason;
  std::unique_ptr<std::FILE, FileCloser> file(OpenRegularFile(path, &reason));
  if (!file) {
    *error = prefix + reason;
    return false;
  }
  // Read in chunks and stop one byte past the limit: a file can grow while it is read, and a
  // sparse file's size says nothing about the memory it would take.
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
