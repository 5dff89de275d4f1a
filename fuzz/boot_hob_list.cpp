// The HOB list comes from the PEI phase: every HOB between the hand-off HOB and the end HOB
// (the SaDataHob, the IoApicHpetHob, the timer HOB and any other) is the fuzzer's, on top of a
// sample board, and the whole boot runs on it. The HOB under test is moved last, before the end
// HOB, so that a read past it faults (fuzz/support/hob_guards.h).
// Input: a board choice byte, the index of the HOB under test (u8; one past the HOBs or more:
// none, the bytes stay as given), then the HOBs.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "fuzz/support/boot_invariants.h"
#include "fuzz/support/dictionary.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/hob_guards.h"
#include "fuzz/support/sample_boards.h"
#include "fuzz/support/seeds.h"
#include "host/inputs/input_layouts.h"

namespace {

using sim::layout::Hob;

constexpr size_t kHobAlignment = 8;

// The board with none of its own HOBs: the fuzzer's take their place.
sim::Board WithRawHobs(const sim::Board& sample, std::vector<uint8_t> hobs) {
  sim::Board board = sample;
  board.sa_data_hob.present = false;
  board.ioapic_hpet_hob.present = false;
  board.protocols.timer_calibration_hob = false;
  // The PEI core keeps every HOB 8-byte aligned, so the list it ends ends on a multiple of 8.
  hobs.resize((hobs.size() + kHobAlignment - 1) & ~(kHobAlignment - 1), 0);
  board.raw.hobs = std::move(hobs);
  return board;
}

// A sample board's HOBs as the platform lays them out, without the hand-off and end HOBs.
fuzz::Seed BoardHobs(const sim::Board& board) {
  sim::Platform platform(board);
  const auto* list = static_cast<const uint8_t*>(platform.hob_list());
  uint64_t end = 0;
  std::memcpy(&end, list + Hob::kHandoffEndOfHobList, sizeof(end));
  const uint8_t* first = list + Hob::kHandoffSize;
  return fuzz::Seed(first, reinterpret_cast<const uint8_t*>(end));
}

// The HOBs with HOB Index one alignment unit (8 bytes) shorter, its length field to match: the
// boundary where a HOB stops holding the fields its reader needs.
fuzz::Seed WithHobShortened(const fuzz::HobPieces& pieces, size_t index) {
  fuzz::HobPieces shortened = pieces;
  std::vector<uint8_t>& hob = shortened.hobs[index];
  if (hob.size() < 2 * kHobAlignment) {
    return {};
  }
  hob.resize(hob.size() - kHobAlignment);
  const uint16_t length = static_cast<uint16_t>(hob.size());
  std::memcpy(&hob[Hob::kLength], &length, sizeof(length));
  return fuzz::ArrangeHobs(shortened, shortened.hobs.size());
}

std::vector<fuzz::Seed> BoardSeeds() {
  std::vector<fuzz::Seed> seeds;
  for (size_t i = 0; i < fuzz::SampleBoards().size(); ++i) {
    const fuzz::Seed hobs = BoardHobs(fuzz::SampleBoards()[i]);
    const fuzz::HobPieces pieces = fuzz::SplitHobs(hobs);
    // None under test, and each of the board's HOBs under test in turn, as the board has it
    // and one alignment unit short.
    seeds.push_back(fuzz::Seed{static_cast<uint8_t>(i), static_cast<uint8_t>(pieces.hobs.size())});
    seeds.back().insert(seeds.back().end(), hobs.begin(), hobs.end());
    for (size_t last = 0; last < pieces.hobs.size(); ++last) {
      for (const fuzz::Seed& variant : {hobs, WithHobShortened(pieces, last)}) {
        if (variant.empty()) {
          continue;
        }
        fuzz::Seed seed{static_cast<uint8_t>(i), static_cast<uint8_t>(last)};
        seed.insert(seed.end(), variant.begin(), variant.end());
        seeds.push_back(seed);
      }
    }
  }
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WriteDictionaryIfAsked(fuzz::HobEntries());
  fuzz::WriteSeedsIfAsked(BoardSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzInput input(data, size);
  const sim::Board& sample = fuzz::PickBoard(input.Byte());
  const size_t last = input.Byte();
  std::vector<uint8_t> hobs = fuzz::ArrangeHobs(fuzz::SplitHobs(input.Rest()), last);
  fuzz::CheckedBoot(WithRawHobs(sample, std::move(hobs)), {data, size});
  return 0;
}
