// Seed corpora from the sample boards. Every target encodes the boards' own inputs in its input
// format; started with SADXE_FUZZ_WRITE_SEEDS=DIR, a target writes them there (one file each)
// and exits, which is how scripts/fuzz.sh seeds its corpora.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace fuzz {

using Seed = std::vector<uint8_t>;

// Called from LLVMFuzzerInitialize: writes the seeds and exits when the variable is set.
void WriteSeedsIfAsked(const std::function<std::vector<Seed>()>& make_seeds);

// Appends Value little-endian in Width bytes (the reverse of FuzzInput's readers).
void AppendLittleEndian(Seed* seed, uint64_t value, int width);

}  // namespace fuzz
