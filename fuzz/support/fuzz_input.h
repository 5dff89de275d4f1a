// The one reader of a fuzzer's bytes: values taken from the front, zero once the input is used
// up, so a short input is a valid input whose remaining choices are all 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t remaining() const { return size_ - offset_; }
  bool empty() const { return remaining() == 0; }

  uint8_t Byte() { return static_cast<uint8_t>(Value(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Value(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Value(4)); }
  uint64_t U64() { return Value(8); }
  // Up to Count bytes (fewer when the input ends first).
  std::vector<uint8_t> Bytes(size_t count) {
    size_t taken = count < remaining() ? count : remaining();
    std::vector<uint8_t> bytes(data_ + offset_, data_ + offset_ + taken);
    offset_ += taken;
    return bytes;
  }
  std::vector<uint8_t> Rest() { return Bytes(remaining()); }

 private:
  // Little-endian, missing bytes read as 0.
  uint64_t Value(size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width && !empty(); ++i) {
      value |= uint64_t{data_[offset_++]} << (8 * i);
    }
    return value;
  }

  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

}  // namespace fuzz
