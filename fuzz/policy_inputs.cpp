// The HOB list and the SaPolicy table come from other firmware modules: the lookups must stay
// inside them whatever their headers claim. The input is split into a HOB list (closed by an
// end HOB, as every list is) and a configuration-block table whose TableSize is bounded by the
// bytes given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/core/policy.h"
#include "fuzz/support/dictionary.h"
#include "fuzz/support/input_start.h"
#include "fuzz/support/sample_boards.h"
#include "fuzz/support/seeds.h"
#include "host/boot/platform.h"
#include "host/inputs/input_layouts.h"

namespace {

// Seeds: each sample board's HOB list (up to its end HOB) and SaPolicy table.
std::vector<fuzz::Seed> BoardSeeds() {
  std::vector<fuzz::Seed> seeds;
  for (const sim::Board& board : fuzz::SampleBoards()) {
    sim::Platform platform(board);
    const auto* hobs = static_cast<const uint8_t*>(platform.hob_list());
    uint64_t end = 0;
    std::memcpy(&end, hobs + sim::layout::Hob::kHandoffEndOfHobList, sizeof(end));
    fuzz::Seed hob_bytes(hobs, reinterpret_cast<const uint8_t*>(end));
    fuzz::Seed seed;
    fuzz::AppendLittleEndian(&seed, hob_bytes.size() >> 8, 1);
    fuzz::AppendLittleEndian(&seed, hob_bytes.size() & 0xFF, 1);
    seed.insert(seed.end(), hob_bytes.begin(), hob_bytes.end());
    if (const auto* table = static_cast<const uint8_t*>(platform.sa_policy())) {
      uint16_t size = 0;
      std::memcpy(&size, table + sim::layout::ConfigBlockTable::kTableSize, sizeof(size));
      seed.insert(seed.end(), table, table + size);
    }
    seeds.push_back(seed);
  }
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WriteDictionaryIfAsked(fuzz::Joined({fuzz::HobEntries(), fuzz::ConfigBlockEntries()}));
  fuzz::WriteSeedsIfAsked(BoardSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartInput();
  if (size < 2) {
    return 0;
  }
  size_t split = (static_cast<size_t>(data[0]) << 8 | data[1]) % (size - 1);
  const uint8_t* hob_bytes = data + 2;
  size_t hob_size = split;
  const uint8_t* table_bytes = data + 2 + split;
  size_t table_size = size - 2 - split;

  std::vector<uint8_t> hobs(hob_bytes, hob_bytes + hob_size);
  const uint8_t end_hob[8] = {0xFF, 0xFF, 8, 0, 0, 0, 0, 0};
  hobs.insert(hobs.end(), end_hob, end_hob + sizeof(end_hob));
  hobs.resize(hobs.size() + 0x10000, 0);  // a HOB length reaches at most 64 KB past its start
  FindGuidHobIn(hobs.data(), &kSaDataHobGuid);

  std::vector<uint8_t> table(table_bytes, table_bytes + table_size);
  table.resize(kConfigBlockTableFirstBlock + kConfigBlockHeaderSize, 0);
  uint16_t bounded = static_cast<uint16_t>(table_size > 0xFFFF ? 0xFFFF : table_size);
  uint16_t declared;
  std::memcpy(&declared, &table[kConfigBlockTableSizeOffset], 2);
  if (declared > bounded) {
    std::memcpy(&table[kConfigBlockTableSizeOffset], &bounded, 2);
  }
  void* block = nullptr;
  GetConfigBlock(table.data(), &kGraphicsConfigGuid, &block);
  return 0;
}
