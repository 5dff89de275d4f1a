// The SaPolicy table comes from the platform's policy driver: its header and configuration blocks
// are the fuzzer's, on top of a sample board, and the whole boot runs on them. So is the memory
// its pointer fields name (the SaMiscConfig ranges, the PcieConfig override tables): each
// nonzero pointer is aimed at fuzzer bytes that end at a guard page. The GraphicsConfig VBT
// pointer is cleared: it names a pool buffer the driver shortens and frees.
//
// Input: a board choice byte, u16 table length, the table, then one record per nonzero pointer
// field met in the table (u16 length, bytes), in table order.
//
// What the driver must trust, the target keeps true: the table's size field counts the bytes
// handed over (one byte further is a guard page), a range holds its {base, limit} and a VBT its
// stated size (shorter memory is padded with zeros; a stated size over 1 MB gets a null pointer).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/support/boot_invariants.h"
#include "fuzz/support/dictionary.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/sample_boards.h"
#include "fuzz/support/seeds.h"
#include "host/firmware/guard_pages.h"
#include "host/inputs/input_layouts.h"

namespace {

using sim::layout::ConfigBlockHeader;
using sim::layout::ConfigBlockTable;
namespace layout = sim::layout;

// A pointer field of a configuration block and the size of what it names: fixed, taken from a
// u32 field of the block, or (both 0) as long as the bytes given. A table ended by an entry whose
// VendorId is 0xFFFF (the override tables) names its entry size: the format promises that end
// entry, so the fuzzer's entries are followed by one.
struct PointerField {
  EFI_GUID block;
  uint32_t offset;
  uint32_t fixed_size;
  uint32_t size_field;
  uint32_t terminated_entry_size = 0;
};

// The override tables' entries: ASPM (VendorId, DeviceId, RevisionId, mask) and LTR (VendorId,
// DeviceId, RevisionId, snoop and non-snoop latencies).
constexpr uint32_t kAspmOverrideEntryBytes = 8;
constexpr uint32_t kLtrOverrideEntryBytes = 12;

// A stated size above this (a VBT larger than the flash holds) gets no memory: the pointer is 0.
constexpr size_t kMaxPointeeBytes = 1 << 20;
constexpr uint32_t kClearedPointer = kMaxPointeeBytes + 1;
const PointerField kPointerFields[] = {
    {layout::SaMiscConfig::kGuid, layout::SaMiscConfig::kRmrr1Range,
     layout::SaMiscConfig::kRangeSize, 0},
    {layout::SaMiscConfig::kGuid, layout::SaMiscConfig::kRmrr3Range,
     layout::SaMiscConfig::kRangeSize, 0},
    {layout::PcieConfig::kGuid, layout::PcieConfig::kAspmOverrideTable, 0, 0,
     kAspmOverrideEntryBytes},
    {layout::PcieConfig::kGuid, layout::PcieConfig::kLtrOverrideTable, 0, 0,
     kLtrOverrideEntryBytes},
    // The VBT pointer names a pool buffer that the driver shortens in place and frees: a copy of
    // a board's table would name memory of another boot, so it is cleared (no VBT in memory).
    {layout::GraphicsConfig::kGuid, layout::GraphicsConfig::kVbtAddress, kClearedPointer, 0},
};
// Bytes of a seed's pointee of unknown size.
constexpr size_t kSeedPointeeBytes = 256;

struct PointerSite {
  size_t block;                  // offset of the block the field belongs to
  size_t offset;                 // of the u64 pointer in the table
  size_t size;                   // of the memory it must name; 0 = as given
  size_t terminated_entry_size;  // 0, or the entry size of a table that ends in 0xFFFF
};

template <typename T>
T Field(const std::vector<uint8_t>& table, size_t offset) {
  T value{};
  if (offset + sizeof(T) <= table.size()) {
    std::memcpy(&value, &table[offset], sizeof(T));
  }
  return value;
}

// Every nonzero pointer field (with Null: every pointer field) of every block (any block header
// whose GUID names a block with pointers, wherever it lies: the driver finds blocks by GUID), in
// table order.
std::vector<PointerSite> PointerSites(const std::vector<uint8_t>& table, bool null = false) {
  std::vector<PointerSite> sites;
  for (size_t block = 0; block + ConfigBlockHeader::kSize <= table.size(); ++block) {
    for (const PointerField& field : kPointerFields) {
      if (std::memcmp(&table[block + ConfigBlockHeader::kBlockGuid], &field.block,
                      sizeof(EFI_GUID)) != 0 ||
          (!null && Field<uint64_t>(table, block + field.offset) == 0) ||
          block + field.offset + sizeof(uint64_t) > table.size()) {
        continue;
      }
      size_t size = field.fixed_size;
      if (field.size_field != 0) {
        size = Field<uint32_t>(table, block + field.size_field);
      }
      sites.push_back(PointerSite{block, block + field.offset, size, field.terminated_entry_size});
    }
  }
  return sites;
}

std::vector<uint8_t> SizedTable(std::vector<uint8_t> table) {
  table.resize(std::max<size_t>(table.size(), ConfigBlockTable::kFirstBlock), 0);
  uint16_t declared = Field<uint16_t>(table, ConfigBlockTable::kTableSize);
  if (declared > table.size()) {
    declared = static_cast<uint16_t>(std::min<size_t>(table.size(), UINT16_MAX));
    std::memcpy(&table[ConfigBlockTable::kTableSize], &declared, sizeof(declared));
  }
  table.resize(std::max<size_t>(declared, ConfigBlockTable::kFirstBlock));
  return table;
}

// Whether Site shares a byte with another pointer field, null ones included: blocks the fuzzer
// places on top of each other can put two pointer fields in the same bytes (an address aimed
// into one would be a wild pointer, or a table of the wrong entry size, in the other), and no
// platform hands over such a pointer.
bool Overlaps(const std::vector<PointerSite>& fields, const PointerSite& site) {
  for (const PointerSite& field : fields) {
    const bool same = field.block == site.block && field.offset == site.offset;
    if (!same && field.offset < site.offset + sizeof(uint64_t) &&
        site.offset < field.offset + sizeof(uint64_t)) {
      return true;
    }
  }
  return false;
}

// Aims each pointer of the installed table at its record's bytes; pointer fields that overlap
// another are all left null.
void AimPointers(sim::Platform& platform, const std::vector<PointerSite>& sites,
                 const std::vector<PointerSite>& fields,
                 const std::vector<std::vector<uint8_t>>& pointees) {
  auto* table = static_cast<uint8_t*>(platform.sa_policy());
  for (const PointerSite& field : fields) {
    if (Overlaps(fields, field)) {
      std::memset(table + field.offset, 0, sizeof(uint64_t));
    }
  }
  for (size_t i = 0; i < sites.size(); ++i) {
    if (Overlaps(fields, sites[i])) {
      continue;
    }
    std::vector<uint8_t> bytes = i < pointees.size() ? pointees[i] : std::vector<uint8_t>{};
    uint64_t address = 0;
    if (sites[i].size <= kMaxPointeeBytes) {
      if (sites[i].size != 0) {
        bytes.resize(sites[i].size, 0);
      }
      if (sites[i].terminated_entry_size != 0) {
        // Whole entries, then the end entry (VendorId 0xFFFF; every byte 0xFF).
        const size_t entry = sites[i].terminated_entry_size;
        bytes.resize((bytes.size() + entry - 1) / entry * entry, 0);
        bytes.resize(bytes.size() + entry, 0xFF);
      }
      address = reinterpret_cast<uint64_t>(sim::CopyBeforeGuardPage(platform.dxe(), bytes));
    }
    std::memcpy(table + sites[i].offset, &address, sizeof(address));
  }
}

fuzz::Seed BoardSeed(size_t index) {
  fuzz::Seed seed{static_cast<uint8_t>(index)};
  sim::Platform platform(fuzz::SampleBoards()[index]);
  const auto* start = static_cast<const uint8_t*>(platform.sa_policy());
  if (start == nullptr) {
    fuzz::AppendLittleEndian(&seed, 0, 2);
    return seed;
  }
  uint16_t table_size = 0;
  std::memcpy(&table_size, start + ConfigBlockTable::kTableSize, sizeof(table_size));
  std::vector<uint8_t> table(start, start + table_size);
  fuzz::AppendLittleEndian(&seed, table.size(), 2);
  seed.insert(seed.end(), table.begin(), table.end());
  for (const PointerSite& site : PointerSites(table)) {
    const auto* pointee = reinterpret_cast<const uint8_t*>(Field<uint64_t>(table, site.offset));
    size_t size = site.size > kMaxPointeeBytes ? 0 : site.size != 0 ? site.size : kSeedPointeeBytes;
    fuzz::AppendLittleEndian(&seed, size, 2);
    seed.insert(seed.end(), pointee, pointee + size);
  }
  return seed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WriteDictionaryIfAsked(fuzz::Joined({fuzz::ConfigBlockEntries(), fuzz::RomEntries()}));
  fuzz::WriteSeedsIfAsked([] {
    std::vector<fuzz::Seed> seeds;
    for (size_t i = 0; i < fuzz::SampleBoards().size(); ++i) {
      seeds.push_back(BoardSeed(i));
    }
    return seeds;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzInput input(data, size);
  sim::Board board = fuzz::PickBoard(input.Byte());
  std::vector<uint8_t> table = SizedTable(input.Bytes(input.U16()));
  std::vector<std::vector<uint8_t>> pointees;
  while (!input.empty()) {
    pointees.push_back(input.Bytes(input.U16()));
  }
  std::vector<PointerSite> sites = PointerSites(table);
  std::vector<PointerSite> fields = PointerSites(table, true);
  board.raw.sa_policy = table;
  fuzz::BootPlan plan;
  plan.prepare = [&](sim::Platform& platform) { AimPointers(platform, sites, fields, pointees); };
  fuzz::CheckedBoot(board, {data, size}, plan);
  return 0;
}
