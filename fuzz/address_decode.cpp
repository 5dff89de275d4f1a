// The address-decode registers come from the memory controller, and the addresses from whoever
// calls the translation protocol: with any register values and any address, both directions
// must return (no crash, no undefined behaviour), and wherever both succeed they must agree:
// the address the coordinates of an address lead back to names the same coordinates, and the
// address some coordinates lead to decodes to coordinates that lead back to it. The batch
// decoder (the --check sweep's, with and without PEXT/PDEP) gives the cores' answers.
// Input: the AddressDecodeRegisters field by field (Tolud u32, RemapBase, RemapLimit, Tom u64,
// ChannelHash, InterChannelDecode, IntraChannelDecode[2], DimmDecode[2] u32), a system address
// (u64), then DRAM coordinates (channel, DIMM, rank, bank group, bank u8, row u32, column u16).
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz/support/decode_registers.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/sample_boards.h"
#include "fuzz/support/seeds.h"
#include "host/board/memory_board.h"
#include "host/memory/batch_decoder.h"
#include "host/memory/dram_translation.h"

namespace {

[[noreturn]] void Disagree(const char* direction, uint64_t address, uint64_t back) {
  std::fprintf(stderr, "invariant: %s round trip differs: 0x%llx -> 0x%llx\n", direction,
               static_cast<unsigned long long>(address), static_cast<unsigned long long>(back));
  __builtin_trap();
}

// Addresses may name one location more than one way (a DIMM larger than its configuration's
// row bits); the forward check asks for the same place: the address the coordinates lead back to
// decodes to the same coordinates.
void CheckForward(const AddressDecodeRegisters& registers, uint64_t address) {
  sim::DramCoordinates coordinates;
  if (!sim::SystemToDram(registers, address, &coordinates)) {
    return;
  }
  uint64_t back = 0;
  if (!sim::DramToSystem(registers, coordinates, &back)) {
    return;
  }
  sim::DramCoordinates again;
  if (!sim::SystemToDram(registers, back, &again) || !sim::SameCoordinates(again, coordinates)) {
    Disagree("system -> DRAM -> system -> DRAM", address, back);
  }
}

// Coordinates may name a location more than one way (a bank bit the device lacks is dropped),
// so the reverse check asks for the same place: the coordinates the address decodes to lead back
// to the same address.
void CheckReverse(const AddressDecodeRegisters& registers, const sim::DramCoordinates& in) {
  uint64_t address = 0;
  if (!sim::DramToSystem(registers, in, &address)) {
    return;
  }
  sim::DramCoordinates decoded;
  if (!sim::SystemToDram(registers, address, &decoded)) {
    return;
  }
  uint64_t again = 0;
  if (!sim::DramToSystem(registers, decoded, &again) || again != address) {
    Disagree("DRAM -> system -> DRAM -> system", address, again);
  }
}

[[noreturn]] void BatchDiffers(const char* direction, bool batch_ok, uint64_t batch, bool core_ok,
                               uint64_t core) {
  std::fprintf(stderr,
               "invariant: the batch decoder and the cores differ on %s: batch %s 0x%llx, "
               "cores %s 0x%llx\n",
               direction, batch_ok ? "ok" : "fail", static_cast<unsigned long long>(batch),
               core_ok ? "ok" : "fail", static_cast<unsigned long long>(core));
  __builtin_trap();
}

void CheckBatch(const AddressDecodeRegisters& registers, uint64_t address,
                const sim::DramCoordinates& in) {
  sim::DramCoordinates core_at;
  const bool core_placed = sim::SystemToDram(registers, address, &core_at);
  uint64_t core_address = 0;
  const bool core_built = sim::DramToSystem(registers, in, &core_address);
  for (auto instructions :
       {sim::BatchDecoder::BitInstructions::kBest, sim::BatchDecoder::BitInstructions::kPortable}) {
    const sim::BatchDecoder batch(registers, instructions);
    sim::DramCoordinates at;
    const bool placed = batch.SystemToDram(address, &at);
    if (placed != core_placed || (placed && !sim::SameCoordinates(at, core_at))) {
      BatchDiffers("a system address (row shown)", placed, at.row, core_placed, core_at.row);
    }
    uint64_t built = 0;
    const bool batch_built = batch.DramToSystem(in, &built);
    if (batch_built != core_built || (core_built && built != core_address)) {
      BatchDiffers("DRAM coordinates", batch_built, built, core_built, core_address);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WriteSeedsIfAsked([] {
    std::vector<fuzz::Seed> seeds;
    for (const sim::Board& board : fuzz::SampleBoards()) {
      AddressDecodeRegisters registers = sim::DecodeRegistersOf(board.memory);
      const uint64_t addresses[] = {0x1000, uint64_t{registers.Tolud} - 64,
                                    registers.RemapBase + 0x40, registers.Tom - 8};
      for (uint64_t address : addresses) {
        fuzz::Seed seed;
        fuzz::AppendDecodeRegisters(&seed, registers);
        fuzz::AppendLittleEndian(&seed, address, 8);
        seed.insert(seed.end(), fuzz::kCoordinateBytes, 0);
        seeds.push_back(seed);
      }
    }
    return seeds;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzInput input(data, size);
  AddressDecodeRegisters registers = fuzz::ReadDecodeRegisters(input);
  const uint64_t address = input.U64();
  CheckForward(registers, address);
  const sim::DramCoordinates coordinates = fuzz::ReadCoordinates(input);
  CheckReverse(registers, coordinates);
  CheckBatch(registers, address, coordinates);
  return 0;
}
