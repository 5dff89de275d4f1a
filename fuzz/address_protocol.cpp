// The address translation protocol as other firmware modules call it: its services read the
// host bridge's registers (through 0xCF8/0xCFC and the configuration window) and the memory
// controller's (through MCHBAR) afresh on every call. The machine's decode registers, the two
// base registers' enable bits, a system address and DRAM coordinates are the fuzzer's; the
// installed interface must answer as the translation cores do on the registers the machine
// holds (so each register is read where it lies), or EFI_UNSUPPORTED with nothing written when a
// base register is disabled.
// Input: the decode registers (fuzz/support/decode_registers.h), an enable byte (bit 0 MCHBAR,
// bit 1 PCIEXBAR; a bit set disables), a system address (u64), then DRAM coordinates.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "driver/address_translation/address_translation_protocol.h"
#include "driver/platform/sa_regs.h"
#include "fuzz/support/boot_invariants.h"
#include "fuzz/support/decode_registers.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/input_start.h"
#include "fuzz/support/sample_boards.h"
#include "fuzz/support/seeds.h"
#include "host/board/board_loader.h"
#include "host/board/memory_board.h"
#include "host/boot/platform.h"

namespace {

constexpr uint8_t kDisableMchBar = 1;
constexpr uint8_t kDisablePciExBar = 2;
constexpr uint8_t kUntouched = 0x5A;

struct Booted {
  std::unique_ptr<sim::Platform> platform;
  const AddressTranslationProtocol* protocol = nullptr;
  uint32_t mchbar = 0;
  uint32_t pciexbar = 0;
};

// The default board after its entry point, which installed the protocol.
Booted& BootedPlatform() {
  static Booted booted = [] {
    Booted b;
    b.platform = std::make_unique<sim::Platform>(sim::DefaultBoard());
    b.platform->RunEntryPoint();
    b.protocol = static_cast<const AddressTranslationProtocol*>(
        b.platform->dxe().FindProtocol(kAddressTranslationProtocolGuid));
    const sim::PciFunction* host_bridge = b.platform->machine().FindFunction({0, 0, 0});
    b.mchbar = host_bridge->config().Read(kHostBridgeMchBar, 4);
    b.pciexbar = host_bridge->config().Read(kHostBridgePciExBar, 4);
    b.platform->machine().set_access_budget(fuzz::BootAccessBudget());
    return b;
  }();
  return booted;
}

void SetRegisters(Booted& booted, const AddressDecodeRegisters& registers, uint8_t disable) {
  sim::MemoryConfig memory;
  memory.raw = true;
  memory.registers = registers;
  sim::ApplyMemoryConfig(memory, booted.platform->machine());
  sim::ConfigSpace& host_bridge = booted.platform->machine().FindFunction({0, 0, 0})->config();
  host_bridge.Set32(kHostBridgeMchBar, (disable & kDisableMchBar) != 0
                                           ? booted.mchbar & ~kHostBridgeMchBarEnable
                                           : booted.mchbar | kHostBridgeMchBarEnable);
  host_bridge.Set32(kHostBridgePciExBar, (disable & kDisablePciExBar) != 0
                                             ? booted.pciexbar & ~kHostBridgePciExBarEnable
                                             : booted.pciexbar | kHostBridgePciExBarEnable);
}

[[noreturn]] void Broken(const char* what, uint64_t value) {
  std::fprintf(stderr, "invariant: address translation protocol: %s (0x%llx)\n", what,
               static_cast<unsigned long long>(value));
  __builtin_trap();
}

DramAddress ToProtocol(const sim::DramCoordinates& in) {
  DramAddress out{};
  out.Channel = static_cast<UINT8>(in.channel);
  out.Dimm = static_cast<UINT8>(in.dimm);
  out.Rank = static_cast<UINT8>(in.rank);
  out.BankGroup = static_cast<UINT8>(in.bank_group);
  out.Bank = static_cast<UINT8>(in.bank);
  out.Row = in.row;
  out.Column = in.column;
  return out;
}

bool SameAsProtocol(const sim::DramCoordinates& core, const DramAddress& answer) {
  return answer.Reserved == 0 &&
         sim::SameCoordinates(core, {answer.Channel, answer.Dimm, answer.Rank, answer.BankGroup,
                                     answer.Bank, answer.Row, answer.Column});
}

void CheckSystemToDram(const Booted& booted, const AddressDecodeRegisters& registers, bool enabled,
                       uint64_t address) {
  DramAddress answer;
  std::memset(&answer, kUntouched, sizeof(answer));
  const EFI_STATUS status = booted.protocol->SystemToDramAddress(address, &answer);
  if (!enabled) {
    const DramAddress untouched = [] {
      DramAddress a;
      std::memset(&a, kUntouched, sizeof(a));
      return a;
    }();
    if (status != EFI_UNSUPPORTED || std::memcmp(&answer, &untouched, sizeof(answer)) != 0) {
      Broken("a disabled register block still gave an answer (system address)", address);
    }
    return;
  }
  sim::DramCoordinates core;
  const bool placed = sim::SystemToDram(registers, address, &core);
  if ((status == EFI_SUCCESS) != placed || (placed && !SameAsProtocol(core, answer))) {
    Broken("SystemToDramAddress differs from the translation core", address);
  }
}

void CheckDramToSystem(const Booted& booted, const AddressDecodeRegisters& registers, bool enabled,
                       const sim::DramCoordinates& coordinates) {
  const DramAddress in = ToProtocol(coordinates);
  UINT64 answer = 0x5A5A5A5A5A5A5A5AULL;
  const EFI_STATUS status = booted.protocol->DramToSystemAddress(&in, &answer);
  if (!enabled) {
    if (status != EFI_UNSUPPORTED || answer != 0x5A5A5A5A5A5A5A5AULL) {
      Broken("a disabled register block still gave an answer (DRAM coordinates)", answer);
    }
    return;
  }
  uint64_t core = 0;
  const sim::DramCoordinates narrowed = {in.Channel, in.Dimm, in.Rank,  in.BankGroup,
                                         in.Bank,    in.Row,  in.Column};
  const bool placed = sim::DramToSystem(registers, narrowed, &core);
  if ((status == EFI_SUCCESS) != placed || (placed && answer != core)) {
    Broken("DramToSystemAddress differs from the translation core", answer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WriteSeedsIfAsked([] {
    std::vector<fuzz::Seed> seeds;
    for (const sim::Board& board : fuzz::SampleBoards()) {
      const AddressDecodeRegisters registers = sim::DecodeRegistersOf(board.memory);
      for (uint64_t address : {uint64_t{0x1000}, uint64_t{registers.RemapBase + 0x40}}) {
        fuzz::Seed seed;
        fuzz::AppendDecodeRegisters(&seed, registers);
        seed.push_back(0);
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
  Booted& booted = BootedPlatform();
  fuzz::StartInput(booted.platform.get());
  fuzz::FuzzInput input(data, size);
  const AddressDecodeRegisters registers = fuzz::ReadDecodeRegisters(input);
  const uint8_t disable = input.Byte();
  const uint64_t address = input.U64();
  const sim::DramCoordinates coordinates = fuzz::ReadCoordinates(input);
  SetRegisters(booted, registers, disable);
  const bool enabled = (disable & (kDisableMchBar | kDisablePciExBar)) == 0;
  CheckSystemToDram(booted, registers, enabled, address);
  CheckDramToSystem(booted, registers, enabled, coordinates);
  return 0;
}
