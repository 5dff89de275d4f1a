// Reads past a HOB, made visible. The HOBs of a list follow each other, so a field read a few
// bytes past one HOB lands in the next one's header, which the walk may read too. Two measures
// make such a read fault under AddressSanitizer:
// - the reserved half of every HOB header (bytes 4-7, which no walk reads) and the end HOB
//   behind its type are poisoned for the boot (PoisonHobList), so a read reaching there from the
//   HOB before faults;
// - the HOB under test is moved last (ArrangeHobs), where the next bytes are the end HOB's
//   poisoned length: a read from two bytes past it onwards faults. (Its first two bytes are the
//   end HOB's type, which every walk reads.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/boot/platform.h"

namespace fuzz {

// The fuzzer's HOB bytes in HOBs, by their length fields: every whole HOB, and the bytes after
// the first one whose length is shorter than a header or reaches past the bytes given.
struct HobPieces {
  std::vector<std::vector<uint8_t>> hobs;
  std::vector<uint8_t> tail;
};
HobPieces SplitHobs(const std::vector<uint8_t>& bytes);

// The HOBs again, HOB Last (an index; none when out of range) moved behind the others. With a HOB
// moved, the tail is dropped so that the moved HOB is followed by the end HOB.
std::vector<uint8_t> ArrangeHobs(const HobPieces& pieces, size_t last);

// Poisons the platform's HOB list for the boot (fuzz/support/poison.h).
void PoisonHobList(const sim::Platform& platform);

}  // namespace fuzz
