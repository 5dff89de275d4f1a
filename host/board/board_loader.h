// Board files: loading a TOML board description into a Board, and the built-in default board.
#pragma once

#include <string>

#include "host/board/board.h"

namespace sim {

struct BoardError {
  std::string file;
  int line = 0;  // 0 = not tied to a line
  int column = 0;
  std::string message;
  // "file:line:column: message"
  std::string ToString() const;
};

// Loads a board file. On failure returns false and describes the first problem in *error.
bool LoadBoardFile(const std::string& path, Board* board, BoardError* error);
// Loads board text; source names it in errors and in Board::source.
bool LoadBoardText(const std::string& text, const std::string& source, Board* board,
                   BoardError* error);
// The built-in default board: a desktop with integrated graphics, one populated PEG root port
// and two DDR4 channels.
Board DefaultBoard();
// Text of the built-in default board file.
const char* DefaultBoardText();

}  // namespace sim
