#include "fuzz/support/sample_boards.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/board/board_loader.h"

namespace fuzz {
namespace {

std::vector<sim::Board> LoadSampleBoards() {
  std::vector<sim::Board> boards{sim::DefaultBoard()};
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(SADXE_SOURCE_DIR "/boards")) {
    if (entry.path().extension() == ".toml" && entry.path().filename() != "default.toml") {
      paths.push_back(entry.path().string());
    }
  }
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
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

const sim::Board& PickBoard(uint8_t choice) {
  return SampleBoards()[choice % SampleBoards().size()];
}

}  // namespace fuzz
