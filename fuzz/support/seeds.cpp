/*
 * Writes each seed to its own numbered file and ends the process before fuzzing starts, or returns
 * at once when the variable is unset or empty.
 */
#include "fuzz/support/seeds.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace fuzz {

void WriteSeedsIfAsked(const std::function<std::vector<Seed>()>& make_seeds) {
  const char* directory = std::getenv("SADXE_FUZZ_WRITE_SEEDS");
  if (directory == nullptr || *directory == '\0') {
    return;
  }
  std::vector<Seed> seeds = make_seeds();
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::string path = std::string(directory) + "/seed-" + std::to_string(i);
    // The directory must already exist, since opening a stream does not create it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(seeds[i].data()),
              static_cast<std::streamsize>(seeds[i].size()));
    if (!out) {
      std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
      std::exit(1);
    }
  }
  std::exit(0);
}

// Lowest byte first: 0x1234 in width 2 appends 0x34, 0x12. Width must not exceed 8.
void AppendLittleEndian(Seed* seed, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    seed->push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

}  // namespace fuzz
