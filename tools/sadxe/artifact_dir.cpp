#include "tools/sadxe/artifact_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "host/board/bounded_file.h"
#include "tools/sadxe/report_format.h"

namespace fs = std::filesystem;

namespace sadxe {

namespace {

// Starts with ".sadxe", which IsSafeListedPath refuses, so a list entry cannot name a staging
// folder.
constexpr const char* kStagingPrefix = ".sadxe-staging-";

std::string PathText(const fs::path& path) {
  return Quoted(path.string());
}

// The regular files below root, as sorted relative paths.
std::vector<std::string> FilesBelow(const fs::path& root) {
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files.push_back(fs::relative(entry.path(), root).generic_string());
    }
  }
  // Directory iteration has no fixed order; sorting keeps the recorded list the same for the same
  // files.
  std::sort(files.begin(), files.end());
  return files;
}

// An entry of the list is only ever a plain relative path below DIR: the list is a file anyone
// can edit, and it must not make sadxe remove anything outside DIR or its own bookkeeping.
bool IsSafeListedPath(const std::string& entry) {
  if (entry.empty()) {
    return false;
  }
  const fs::path path(entry);
  if (path.is_absolute() || path.has_root_name()) {
    return false;
  }
  for (const fs::path& part : path) {
    const std::string name = part.string();
    // The rfind call at position 0 is a prefix test. "dmar/copy-0.dat" passes, while "dmar/../x"
    // fails on "..", "dmar/" on its empty last part and ".sadxe-artifacts" on the prefix.
    if (name.empty() || name == "." || name == ".." || name.rfind(".sadxe", 0) == 0) {
      return false;
    }
  }
  return true;
}

// The list is a few hundred bytes; a larger one is not this program's.
constexpr size_t kMaxArtifactListBytes = 1u << 20;

// The previous run's list; empty when there is none or it is not a regular file.
std::set<std::string> ReadArtifactList(const fs::path& dir) {
  std::set<std::string> files;
  std::vector<uint8_t> bytes;
  std::string error;
  if (!sim::ReadBoundedFile((dir / kArtifactListName).string(), kMaxArtifactListBytes,
                            kArtifactListName, &bytes, &error)) {
    return files;
  }
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  while (std::getline(in, line)) {
    if (IsSafeListedPath(line)) {
      files.insert(line);
    }
  }
  return files;
}

// The names this program writes into DIR (boot's and s3's artifacts): only these are ever
// removed as stale, whatever else the list names.
bool IsArtifactName(const std::string& relative) {
  static const std::set<std::string> kTopLevel = {
      "nvs.bin",         "opregion.bin", "discrete-opregion.bin",
      "bootscript.json", "pci.lspci",    "replay.log"};
  const fs::path path(relative);
  const std::vector<fs::path> parts(path.begin(), path.end());
  if (parts.size() == 1) {
    return kTopLevel.count(relative) != 0;
  }
  return parts.size() == 2 && (parts[0] == "acpi" || parts[0] == "dmar") &&
         parts[1].extension() == ".dat";
}

// Whether every folder between dir and dir/relative's file is a real folder or absent: a
// symbolic link (or a file) there would take the write or the removal out of DIR.
bool FoldersStayInside(const fs::path& dir, const std::string& relative, fs::path* offending) {
  fs::path folder = dir;
  const fs::path parent = fs::path(relative).parent_path();
  for (const fs::path& part : parent) {
    folder /= part;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder, ec);
    if (status.type() == fs::file_type::not_found) {
      return true;
    }
    if (ec || status.type() != fs::file_type::directory) {
      *offending = folder;
      return false;
    }
  }
  return true;
}

// Removes dir/relative when it is a regular file this program writes, reached through real
// folders only (never a folder, a link or a link's target), then the folders above it that this
// leaves empty, up to dir.
void RemoveStaleFile(const fs::path& dir, const std::string& relative) {
  std::error_code ec;
  fs::path offending;
  const fs::path path = dir / relative;
  if (!IsArtifactName(relative) || !FoldersStayInside(dir, relative, &offending) ||
      !fs::is_regular_file(fs::symlink_status(path, ec))) {
    return;
  }
  fs::remove(path, ec);
  for (fs::path parent = path.parent_path(); parent != dir && !parent.empty();
       parent = parent.parent_path()) {
    if (!fs::is_empty(parent, ec) || ec) {
      break;
    }
    fs::remove(parent, ec);
  }
}

// Whether each staged file can be moved to its place in DIR: through real folders only, onto
// nothing or a regular file (a link there is replaced, not followed); false with *error.
bool CheckTargets(const fs::path& dir, const std::vector<std::string>& written,
                  std::string* error) {
  for (const std::string& relative : written) {
    fs::path offending;
    if (!FoldersStayInside(dir, relative, &offending)) {
      *error = "--out: " + PathText(offending) +
               " is not a folder (a symbolic link or a file): sadxe writes only into real "
               "folders inside " +
               PathText(dir);
      return false;
    }
    std::error_code ec;
    const fs::file_type type = fs::symlink_status(dir / relative, ec).type();
    if (type != fs::file_type::not_found && type != fs::file_type::regular &&
        type != fs::file_type::symlink) {
      *error = "--out: " + PathText(dir / relative) + " exists and is not a file";
      return false;
    }
  }
  return true;
}

}  // namespace

ArtifactDirectory::~ArtifactDirectory() {
  if (!staging_.empty()) {
    std::error_code ec;
    fs::remove_all(staging_, ec);
  }
}

bool ArtifactDirectory::Begin(const fs::path& dir, std::string* error) {
  std::error_code ec;
  dir_ = dir;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec)) {
    *error = "--out " + PathText(dir) + " is not a folder that can be created or written";
    return false;
  }
  // mkdtemp overwrites the six X's in place, so it needs a writable string, which afterwards holds
  // the real folder name.
  std::string pattern = (dir / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    *error =
        "--out: cannot create a staging folder in " + PathText(dir) + ": " + std::strerror(errno);
    return false;
  }
  staging_ = pattern;
  return true;
}

bool ArtifactDirectory::Commit(std::string* error) {
  std::error_code ec;
  const std::vector<std::string> written = FilesBelow(staging_);
  if (!CheckTargets(dir_, written, error)) {
    return false;
  }
  for (const std::string& relative : written) {
    const fs::path target = dir_ / relative;
    fs::create_directories(target.parent_path(), ec);
    fs::rename(staging_ / relative, target, ec);
    if (ec) {
      *error = "--out: cannot move " + PathText(relative) + " into " + PathText(dir_) + ": " +
               ec.message();
      return false;
    }
  }
  const std::set<std::string> now(written.begin(), written.end());
  for (const std::string& relative : ReadArtifactList(dir_)) {
    if (now.count(relative) == 0) {
      RemoveStaleFile(dir_, relative);
    }
  }
  std::ostringstream list;
  for (const std::string& relative : written) {
    list << relative << "\n";
  }
  // Written in the staging folder and renamed: a link planted under the list's name is
  // replaced, never written through.
  const std::string text = list.str();
  if (!WriteArtifact(staging_, kArtifactListName, text.data(), text.size(), error)) {
    return false;
  }
  fs::rename(staging_ / kArtifactListName, dir_ / kArtifactListName, ec);
  if (ec) {
    *error = "--out: cannot write " + PathText(dir_ / kArtifactListName) + ": " + ec.message();
    return false;
  }
  return true;
}

bool WriteArtifact(const fs::path& out_dir, const std::string& relative, const void* data,
                   size_t size, std::string* error) {
  fs::path path = out_dir / relative;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    *error = "cannot create " + PathText(path.parent_path()) + ": " + ec.message();
    return false;
  }
  fs::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the buffer, so a full disk shows up in the stream state tested next.
    out.close();
    if (!out) {
      *error = "cannot write " + PathText(temporary);
      fs::remove(temporary, ec);
      return false;
    }
  }
  fs::rename(temporary, path, ec);
  if (ec) {
    *error = "cannot rename " + PathText(temporary) + " to " + PathText(path) + ": " + ec.message();
    fs::remove(temporary, ec);
    return false;
  }
  return true;
}

}  // namespace sadxe
