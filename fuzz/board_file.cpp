// Board files come from users: any text must load or be refused with an error, never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/board/board_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  sim::Board board;
  sim::BoardError error;
  if (!sim::LoadBoardText(text, "fuzz.toml", &board, &error)) {
    // Every refusal says what is wrong.
    if (error.message.empty()) {
      __builtin_trap();
    }
  }
  return 0;
}
