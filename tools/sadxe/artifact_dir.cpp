/*
 * Collects a run's output files in a staging folder and then publishes them into the target
 * folder. Begin creates the staging folder, the caller's writers fill it, and Commit renames each
 * file into place, deletes leftovers named in the previous list and writes the new list last. The
 * destructor deletes the staging folder after a success as well as after a failure. Staging lies
 * inside the target folder because a rename cannot cross filesystems.
 */
#include "tools/sadxe/artifact_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "tools/sadxe/report_format.h"

namespace fs = std::filesystem;

namespace sadxe {

namespace {

// Starts with ".sadxe", which IsSafeListedPath refuses, so a list entry cannot name a staging
// folder.
constexpr const char* kStagingPrefix = ".sadxe-staging-";

std::string PathText(const fs::path& path) {
  return "'" + Printable(path.string()) + "'";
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

// Without a list, as on a first run, the set is empty and nothing counts as stale. Refused lines
// are skipped silently.
std::set<std::string> ReadArtifactList(const fs::path& dir) {
  std::set<std::string> files;
  std::ifstream in(dir / kArtifactListName);
  std::string line;
  while (std::getline(in, line)) {
    if (IsSafeListedPath(line)) {
      files.insert(line);
    }
  }
  return files;
}

// Removes dir/relative when it is a regular file (never a folder or a link's target), then the
// folders above it that this leaves empty, up to dir.
void RemoveStaleFile(const fs::path& dir, const std::string& relative) {
  std::error_code ec;
  const fs::path path = dir / relative;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) {
    return;
  }
  fs::remove(path, ec);
  // After "dmar/copy-2.dat" goes, an empty dmar is removed too; the next parent is dir itself,
  // which ends the loop.
  for (fs::path parent = path.parent_path(); parent != dir && !parent.empty();
       parent = parent.parent_path()) {
    if (!fs::is_empty(parent, ec) || ec) {
      break;
    }
    fs::remove(parent, ec);
  }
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
  for (const std::string& relative : written) {
    const fs::path target = dir_ / relative;
    fs::create_directories(target.parent_path(), ec);
    // Replaces a file of the same name. If creating the parent folder failed, the rename fails as
    // well and its error is the one reported.
    fs::rename(staging_ / relative, target, ec);
    if (ec) {
      *error = "--out: cannot move " + PathText(relative) + " into " + PathText(dir_) + ": " +
               ec.message();
      return false;
    }
  }
  const std::set<std::string> now(written.begin(), written.end());
  // The old list has to be read here, before the write at the end replaces it.
  for (const std::string& relative : ReadArtifactList(dir_)) {
    if (now.count(relative) == 0) {
      RemoveStaleFile(dir_, relative);
    }
  }
  std::ostringstream list;
  for (const std::string& relative : written) {
    list << relative << "\n";
  }
  const std::string text = list.str();
  return WriteArtifact(dir_, kArtifactListName, text.data(), text.size(), error);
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
