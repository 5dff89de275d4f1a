#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The compiled fixtures (fixtures/*.asl, *.dsl), built into the program (fixtures/CMakeLists.txt
// generates the definitions), so that `sadxe` needs no fixture files wherever it runs.

// The bytes of fixture <name> (<name>.aml); false when there is none of that name.
bool FindEmbeddedFixture(const std::string& name, std::vector<uint8_t>* bytes);

// The names of every embedded fixture, in order.
std::vector<std::string> EmbeddedFixtureNames();

}  // namespace sim
