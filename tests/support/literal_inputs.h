// Firmware inputs given as literal bytes: a HOB list and an SaPolicy table that a test writes out
// in hex, handed to the driver in place of the ones the board layer builds. A test that reads
// fields back from such bytes sees a wrong offset in the driver, whatever the board layer does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/boot/platform.h"

namespace sim::test {

// The bytes of hex text ("04 00 88 00 ..."); fails the test on malformed text.
std::vector<uint8_t> HexBytes(const std::string& text);

// A platform-owned copy of bytes in the simulated memory, where the driver can reach it.
uint8_t* CopyToPlatformMemory(Platform& platform, const std::vector<uint8_t>& bytes);

// Makes a copy of hob_list the HOB list of the configuration table, in place of the board's.
// Call before the entry point.
uint8_t* InstallHobList(Platform& platform, const std::vector<uint8_t>& hob_list);

// Publishes a copy of table as the SaPolicy interface. The board must have no SaPolicy of its
// own. Call before the entry point.
uint8_t* InstallSaPolicy(Platform& platform, const std::vector<uint8_t>& table);

}  // namespace sim::test
