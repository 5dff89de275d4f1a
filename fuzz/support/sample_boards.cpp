#include "fuzz/support/sample_boards.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/board/board_loader.h"

namespace fuzz {
namespace {

// Where the sample boards are: the directory sadxe-boards beside the program when there is one
// (a fuzzer copied with its boards, as .clusterfuzzlite/build.sh does), else the source tree's.
std::filesystem::path BoardDirectory() {
  std::error_code error;
  const std::filesystem::path beside =
      std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "sadxe-boards";
  if (!error && std::filesystem::is_directory(beside, error)) {
    return beside;
  }
  return SADXE_SOURCE_DIR "/boards";
}

// The sample board files besides the default board, in name order.
std::vector<std::string> SampleBoardPaths() {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(BoardDirectory())) {
    if (entry.path().extension() == ".toml" && entry.path().filename() != "default.toml") {
      paths.push_back(entry.path().string());
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<sim::Board> LoadSampleBoards() {
  std::vector<sim::Board> boards{sim::DefaultBoard()};
  for (const std::string& path : SampleBoardPaths()) {
    sim::Board board;
    sim::BoardError error;
    if (!sim::LoadBoardFile(path, &board, &error)) {
      std::fprintf(stderr, "fuzz: sample board %s\n", error.ToString().c_str());
      std::abort();
    }
    boards.push_back(board);
  }
  return boards;
}

}  // namespace

const std::vector<sim::Board>& SampleBoards() {
  static const std::vector<sim::Board> boards = LoadSampleBoards();
  return boards;
}

std::vector<std::vector<uint8_t>> SampleBoardTexts() {
  const char* text = sim::DefaultBoardText();
  std::vector<std::vector<uint8_t>> texts{std::vector<uint8_t>(text, text + std::strlen(text))};
  for (const std::string& path : SampleBoardPaths()) {
    std::ifstream file(path, std::ios::binary);
    texts.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return texts;
}

const sim::Board& PickBoard(uint8_t choice) {
  // The default board keeps the list from being empty, so the modulo is defined; with 5 boards,
  // choice 7 picks index 2.
  return SampleBoards()[choice % SampleBoards().size()];
}

}  // namespace fuzz
