/*
 * Cuts raw bytes into HOBs, puts them back together with a chosen one at the end, and poisons
 * header bytes in a platform's finished list. Splitting and poisoning both walk by each HOB's
 * length field and stop at one that cannot be followed.
 */
#include "fuzz/support/hob_guards.h"

#include <cstring>

#include "fuzz/support/poison.h"
#include "host/inputs/input_layouts.h"

namespace fuzz {
namespace {

using sim::layout::Hob;

constexpr size_t kHeaderSize = 8;
constexpr size_t kReservedOffset = 4;  // the generic header's reserved u32
constexpr size_t kTypeSize = 2;

uint16_t LengthAt(const uint8_t* hob) {
  uint16_t length = 0;
  std::memcpy(&length, hob + Hob::kLength, sizeof(length));
  return length;
}

uint16_t TypeAt(const uint8_t* hob) {
  uint16_t type = 0;
  std::memcpy(&type, hob + Hob::kType, sizeof(type));
  return type;
}

}  // namespace

// A length below 8 would stall the walk and one beyond the remaining bytes would overrun, so
// either ends it and the rest becomes the tail. With 20 bytes and a first length of 16, the result
// is one HOB and a 4-byte tail.
HobPieces SplitHobs(const std::vector<uint8_t>& bytes) {
  HobPieces pieces;
  size_t at = 0;
  while (at + kHeaderSize <= bytes.size()) {
    const size_t length = LengthAt(&bytes[at]);
    if (length < kHeaderSize || length > bytes.size() - at) {
      break;
    }
    pieces.hobs.emplace_back(bytes.begin() + at, bytes.begin() + at + length);
    at += length;
  }
  pieces.tail.assign(bytes.begin() + at, bytes.end());
  return pieces;
}

// With HOBs A, B, C and last 0 the result is B, C, A without the tail, so A ends the buffer. An
// index past the HOBs keeps their order and appends the tail.
std::vector<uint8_t> ArrangeHobs(const HobPieces& pieces, size_t last) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < pieces.hobs.size(); ++i) {
    if (i != last) {
      bytes.insert(bytes.end(), pieces.hobs[i].begin(), pieces.hobs[i].end());
    }
  }
  if (last < pieces.hobs.size()) {
    bytes.insert(bytes.end(), pieces.hobs[last].begin(), pieces.hobs[last].end());
  } else {
    bytes.insert(bytes.end(), pieces.tail.begin(), pieces.tail.end());
  }
  return bytes;
}

// Must run after CaptureInputs, which reads the bytes poisoned here.
void PoisonHobList(const sim::Platform& platform) {
  const auto* hob = static_cast<const uint8_t*>(platform.hob_list());
  if (hob == nullptr) {
    return;
  }
  uint64_t end = 0;
  std::memcpy(&end, hob + Hob::kHandoffEndOfHobList, sizeof(end));
  // The list the platform laid out: every HOB's length leads to the next, up to the end HOB.
  while (reinterpret_cast<uint64_t>(hob) < end) {
    const uint16_t length = LengthAt(hob);
    if (length < kHeaderSize || length % kHeaderSize != 0 ||
        reinterpret_cast<uint64_t>(hob) + length > end) {
      return;  // a malformed HOB the driver stops at: what follows is not laid out as HOBs
    }
    PoisonForBoot(hob + kReservedOffset, kHeaderSize - kReservedOffset);
    hob += length;
  }
  // The type stays readable because a walk has to read it to know the list ends.
  if (reinterpret_cast<uint64_t>(hob) == end && TypeAt(hob) == Hob::kTypeEndOfList) {
    PoisonForBoot(hob + kTypeSize, Hob::kEndOfListSize - kTypeSize);
  }
}

}  // namespace fuzz
