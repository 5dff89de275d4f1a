// Board files come from users: any text must load or be refused with an error, never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/sample_boards.h"
#include "fuzz/support/seeds.h"
#include "host/board/board_loader.h"

// Seeds: the default board's text and every sample board file.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WriteSeedsIfAsked([] { return fuzz::SampleBoardTexts(); });
  return 0;
}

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
