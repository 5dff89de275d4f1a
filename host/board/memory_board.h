// Placeholder owned by the address-translation work: the board's memory population.
#pragma once

namespace sim {
struct MemoryConfig {};
}  // namespace sim
