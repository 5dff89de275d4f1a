// The machine's registers: every read of configuration space (window or 0xCF8/0xCFC), of the
// memory-controller block, the private register window and the I/O APIC may answer what the
// fuzzer says instead of what the sample board's model holds (capability chains, bus numbers,
// link status that never stops training, decode registers), and the whole boot runs on it.
// Input: a board choice byte, then entries of
//   u16 register (below N: the N-th distinct dword the board's own boot reads, in the order it
//       first reads them; from N on: dword (K % 1024) of the board's function (K / 1024), where
//       K = register - N), u32 value.
// The entries of one dword answer its reads in turn; the last one answers every later read.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>

#include "driver/platform/pci_config.h"
#include "fuzz/support/boot_invariants.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/sample_boards.h"
#include "fuzz/support/seeds.h"
#include "host/machine/read_override.h"

namespace {

constexpr uint32_t kDwordsPerFunction = sim::kConfigSpaceSize / 4;

uint64_t DwordOf(uint64_t address) {
  return address & ~uint64_t{3};
}

// Records the distinct dwords a boot reads, in first-read order; answers as the model does.
class ReadRecorder : public sim::ReadOverride {
 public:
  uint64_t Read(uint64_t address, int width, uint64_t modelled) override {
    for (uint64_t dword = DwordOf(address); dword < address + width; dword += 4) {
      if (seen_.insert(dword).second) {
        order_.push_back(dword);
      }
    }
    return modelled;
  }
  const std::vector<uint64_t>& order() const { return order_; }

 private:
  std::set<uint64_t> seen_;
  std::vector<uint64_t> order_;
};

// The fuzzer's answers, per dword.
class FuzzedReads : public sim::ReadOverride {
 public:
  void Add(uint64_t dword, uint32_t value) { values_[dword].push_back(value); }

  uint64_t Read(uint64_t address, int width, uint64_t modelled) override {
    uint64_t value = 0;
    std::set<uint64_t> used;
    for (int i = 0; i < width; ++i) {
      uint64_t byte_address = address + i;
      uint64_t modelled_byte = (modelled >> (8 * i)) & 0xFF;
      auto it = values_.find(DwordOf(byte_address));
      uint64_t byte = modelled_byte;
      if (it != values_.end()) {
        byte = (it->second.front() >> (8 * (byte_address & 3))) & 0xFF;
        used.insert(it->first);
      }
      value |= byte << (8 * i);
    }
    for (uint64_t dword : used) {
      std::deque<uint32_t>& answers = values_[dword];
      if (answers.size() > 1) {
        answers.pop_front();
      }
    }
    return value;
  }

 private:
  std::map<uint64_t, std::deque<uint32_t>> values_;
};

struct BoardRegisters {
  std::vector<uint64_t> read_order;      // dwords the board's own boot reads
  std::vector<uint64_t> function_bases;  // window address of each function's space
};

BoardRegisters RegistersOf(const sim::Board& board) {
  BoardRegisters registers;
  ReadRecorder recorder;
  sim::Platform platform(board);
  platform.machine().set_read_override(&recorder);
  platform.Boot();
  platform.machine().set_read_override(nullptr);
  registers.read_order = recorder.order();
  for (const auto& [location, function] : platform.machine().functions()) {
    registers.function_bases.push_back(
        PciConfigAddress(location.bus, location.device, location.function, 0));
  }
  return registers;
}

const BoardRegisters& RegistersOfSample(uint8_t choice) {
  static std::map<size_t, std::unique_ptr<BoardRegisters>> cache;
  size_t index = choice % fuzz::SampleBoards().size();
  std::unique_ptr<BoardRegisters>& entry = cache[index];
  if (!entry) {
    entry = std::make_unique<BoardRegisters>(RegistersOf(fuzz::SampleBoards()[index]));
  }
  return *entry;
}

uint64_t DwordNamed(const BoardRegisters& registers, uint16_t selector) {
  if (selector < registers.read_order.size()) {
    return registers.read_order[selector];
  }
  size_t k = selector - registers.read_order.size();
  size_t function = (k / kDwordsPerFunction) % registers.function_bases.size();
  return registers.function_bases[function] + (k % kDwordsPerFunction) * 4;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WriteSeedsIfAsked([] {
    std::vector<fuzz::Seed> seeds;
    for (size_t i = 0; i < fuzz::SampleBoards().size(); ++i) {
      seeds.push_back(fuzz::Seed{static_cast<uint8_t>(i)});
    }
    return seeds;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzInput input(data, size);
  uint8_t choice = input.Byte();
  const BoardRegisters& registers = RegistersOfSample(choice);
  FuzzedReads reads;
  while (!input.empty()) {
    uint16_t selector = input.U16();
    reads.Add(DwordNamed(registers, selector), input.U32());
  }
  fuzz::BootPlan plan;
  plan.judge_presence = false;
  plan.prepare = [&reads](sim::Platform& platform) {
    platform.machine().set_read_override(&reads);
  };
  fuzz::CheckedBoot(fuzz::PickBoard(choice), {data, size}, plan);
  return 0;
}
