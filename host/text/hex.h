#pragma once
// The one hex formatter of the host side: "0x" and upper-case digits, at least `digits` of them
// (0: as many as the value needs).

#include <stdint.h>

#include <cstdio>
#include <string>

namespace sim {

inline std::string Hex(uint64_t value, int digits = 0) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace sim
