// A VBT in memory comes from the platform's policy driver: GraphicsConfig names it (VbtAddress)
// and limits it (VbtSize), and the whole boot runs with the fuzzer's VBT bytes there, on a
// desktop sample board with legacy video off, so End of DXE takes the memory path. After the
// boot: a buffer without "$VBT" was released; a VBT's size field was cut to VbtSize where it
// said more; the OpRegion's VBT field (0x400, 0x1C00 bytes) holds exactly that many bytes of the
// VBT, or nothing when they do not fit; and the boot invariants hold.
// Input: VbtSize (u32), then the VBT.
//
// What the driver must trust, the target keeps true: the buffer holds the size the VBT's size
// field states (shorter input is padded with zeros).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/core/policy.h"
#include "driver/graphics/igd_opregion.h"
#include "fuzz/support/boot_invariants.h"
#include "fuzz/support/dictionary.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/sample_boards.h"
#include "fuzz/support/seeds.h"
#include "host/board/graphics_board.h"
#include "host/boot/platform.h"
#include "host/inputs/input_layouts.h"
#include "host/inputs/rom_images.h"

namespace {

namespace layout = sim::layout;

constexpr size_t kSizeField = 0x18;  // u16: the VBT's size in bytes
constexpr size_t kOpRegionVbt = 0x400;
constexpr size_t kOpRegionVbtSize = 0x1C00;
constexpr uint8_t kSignature[4] = {'$', 'V', 'B', 'T'};

// The desktop board that hands its VBT in memory, with legacy video off.
sim::Board MemoryVbtBoard() {
  sim::Board board;
  for (const sim::Board& sample : fuzz::SampleBoards()) {
    if (sample.policy.graphics.vbt) {
      board = sample;
      break;
    }
  }
  board.policy.graphics.vbt.reset();  // the fuzzer's VBT takes its place
  board.legacy_boot_hob.legacy_boot_enable = false;
  return board;
}

uint16_t SizeFieldOf(const uint8_t* vbt) {
  uint16_t size = 0;
  std::memcpy(&size, vbt + kSizeField, sizeof(size));
  return size;
}

bool HasSignature(const uint8_t* bytes) {
  return std::memcmp(bytes, kSignature, sizeof(kSignature)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WriteDictionaryIfAsked(fuzz::RomEntries());
  fuzz::WriteSeedsIfAsked([] {
    std::vector<fuzz::Seed> seeds;
    for (const sim::Board& board : fuzz::SampleBoards()) {
      if (!board.policy.graphics.vbt) {
        continue;
      }
      fuzz::Seed seed;
      fuzz::AppendLittleEndian(&seed, board.policy.graphics.vbt_size, 4);
      std::vector<uint8_t> vbt = sim::BuildVbt(*board.policy.graphics.vbt);
      seed.insert(seed.end(), vbt.begin(), vbt.end());
      seeds.push_back(seed);
    }
    return seeds;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const sim::Board board = MemoryVbtBoard();
  fuzz::FuzzInput input(data, size);
  const uint32_t limit = input.U32();
  std::vector<uint8_t> vbt = input.Rest();
  vbt.resize(std::max(vbt.size(), kSizeField + sizeof(uint16_t)), 0);
  const bool signature = HasSignature(vbt.data());
  if (signature) {
    vbt.resize(std::max<size_t>(vbt.size(), SizeFieldOf(vbt.data())), 0);
  }
  // What the memory path must leave: the size field cut to the limit, and the bytes it names
  // copied when they fit the OpRegion's field.
  uint16_t expected_size = signature ? SizeFieldOf(vbt.data()) : 0;
  if (limit != 0 && expected_size > limit) {
    expected_size = static_cast<uint16_t>(limit);
  }
  const bool copied = signature && expected_size <= kOpRegionVbtSize;
  std::vector<uint8_t> expected = vbt;  // the copy reads the cut size field too
  if (signature) {
    std::memcpy(&expected[kSizeField], &expected_size, sizeof(expected_size));
  }

  uint8_t* buffer = nullptr;
  fuzz::BootPlan plan;
  plan.prepare = [&](sim::Platform& platform) {
    buffer = static_cast<uint8_t*>(
        platform.dxe().AllocatePool(EfiBootServicesData, vbt.size(), sim::Owner::kPlatform));
    std::memcpy(buffer, vbt.data(), vbt.size());
    void* graphics = nullptr;
    if (GetConfigBlock(platform.sa_policy(), &layout::GraphicsConfig::kGuid, &graphics) !=
        EFI_SUCCESS) {
      return;
    }
    auto* block = static_cast<uint8_t*>(graphics);
    const uint64_t address = reinterpret_cast<uintptr_t>(buffer);
    std::memcpy(block + layout::GraphicsConfig::kVbtAddress, &address, sizeof(address));
    std::memcpy(block + layout::GraphicsConfig::kVbtSize, &limit, sizeof(limit));
  };
  plan.check = [&](sim::Platform& platform, std::vector<std::string>* violations) {
    bool freed = false;
    for (const sim::AllocationRecord& record : platform.dxe().allocations()) {
      if (record.address == reinterpret_cast<uintptr_t>(buffer)) {
        freed = record.freed;
      }
    }
    if (freed == signature) {
      violations->push_back(signature ? "a VBT in memory was released"
                                      : "a buffer without a VBT signature was not released");
    }
    if (signature && SizeFieldOf(buffer) != expected_size) {
      violations->push_back("the VBT's size field was not cut to VbtSize");
    }
    const IGD_OPREGION* region = GetGraphicsState()->IgdOpRegionProtocol.OpRegion;
    if (region == nullptr) {
      violations->push_back("no IgdOpRegion after the boot");
      return;
    }
    const auto* field = reinterpret_cast<const uint8_t*>(region) + kOpRegionVbt;
    const size_t held = copied ? expected_size : 0;
    if ((held != 0 && std::memcmp(field, expected.data(), held) != 0) ||
        !std::all_of(field + held, field + kOpRegionVbtSize, [](uint8_t b) { return b == 0; })) {
      violations->push_back("the OpRegion's VBT field does not hold the VBT's " +
                            std::to_string(held) + " bytes");
    }
  };
  fuzz::CheckedBoot(board, {data, size}, plan);
  return 0;
}
