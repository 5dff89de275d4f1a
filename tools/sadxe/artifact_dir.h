// The folder of `sadxe boot --out DIR`. A run writes every artifact into a fresh staging folder
// inside DIR first; only when all of them are written are they moved into DIR. Then the files
// that the previous run wrote and this one did not (listed in DIR/.sadxe-artifacts) are removed,
// so DIR never shows a table this boot did not make. Files sadxe did not write are left alone.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sadxe {

// The list of files a run wrote, relative to DIR, one per line.
constexpr const char* kArtifactListName = ".sadxe-artifacts";

class ArtifactDirectory {
 public:
  ArtifactDirectory() = default;
  ArtifactDirectory(const ArtifactDirectory&) = delete;
  ArtifactDirectory& operator=(const ArtifactDirectory&) = delete;
  // Removes the staging folder if it is still there (a failed run leaves DIR as it was).
  ~ArtifactDirectory();

  // Creates DIR when needed and a fresh staging folder inside it; false with *error.
  bool Begin(const std::filesystem::path& dir, std::string* error);
  // Where this run's writers put their files.
  const std::filesystem::path& staging() const { return staging_; }
  // Moves the staged files into DIR, removes the previous run's files that this run did not
  // write, and records the new list; false with *error.
  bool Commit(std::string* error);

 private:
  std::filesystem::path dir_;
  std::filesystem::path staging_;
};

// Writes bytes to out_dir/relative (creating folders); false with *error on failure. The file is
// written under a temporary name and renamed, so a failed run leaves no half-written file.
bool WriteArtifact(const std::filesystem::path& out_dir, const std::string& relative,
                   const void* data, size_t size, std::string* error);

}  // namespace sadxe
