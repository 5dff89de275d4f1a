// Firmware inputs handed to the platform as raw bytes instead of being laid out from the board's
// fields: the way a fuzzer, or a test of a malformed input, gives the driver a HOB list or an
// SaPolicy table that no board file could describe.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

struct RawInputs {
  // The HOBs between the hand-off HOB and the end HOB, byte for byte. The platform writes the
  // hand-off HOB (with the address of the list's end) and the end HOB around them, as the PEI
  // core does for every list.
  std::optional<std::vector<uint8_t>> hobs;
  // The whole configuration-block table, installed as SaPolicy byte for byte.
  std::optional<std::vector<uint8_t>> sa_policy;
};

}  // namespace sim
