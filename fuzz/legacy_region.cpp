// The Legacy Region 2 services are called by other drivers with any start, length and pointers.
// Each call must give the status and the PAM register values of the segment model (worked out
// here from the PAM register layout, not from the driver's tables), write nothing but the PAM
// registers of the host bridge, report the granularity only on success and apply the cache
// attribute of the range it changed, once.
// Input: the PAM registers 0x80..0x86 before the calls (7 bytes), the status SetMemoryAttributes
// returns (0: success, else a device error; a byte), then calls of 10 bytes each: the service
// (a byte: Decode, Lock, BootLock, UnLock, GetInfo), Start (u32), Length (u32), and flags (a byte:
// bit 0 a granularity pointer, bit 1 an On pointer, bit 2 the value *On holds).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "driver/legacy_region/legacy_region.h"
#include "driver/platform/pci_config.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/input_start.h"
#include "fuzz/support/sample_boards.h"
#include "fuzz/support/seeds.h"
#include "host/board/board_loader.h"
#include "host/boot/legacy_region_calls.h"
#include "host/boot/platform.h"
#include "host/firmware/cpu_arch.h"

namespace {

using Pam = std::array<uint8_t, 7>;  // host-bridge registers 0x80..0x86

constexpr uint32_t kPamFirstRegister = 0x80;
constexpr size_t kMaxCalls = 16;
constexpr uint32_t kUnwritten = 0xA5A5A5A5;

enum Service : uint8_t { kDecode, kLock, kBootLock, kUnLock, kGetInfo, kServiceCount };

[[noreturn]] void Broken(const char* what, uint8_t service, uint32_t start, uint32_t length) {
  std::fprintf(stderr, "invariant: %s (service %u, start 0x%x, length 0x%x)\n", what, service,
               start, length);
  __builtin_trap();
}

// What a call must do, from the register layout: the window 0xC0000-0xFFFFF in 16 KB segments;
// segments 0-11 in pairs in registers 0x81-0x86 (the even one in bits 1:0, the odd one in bits
// 5:4, the other bits written as 0), segments 12-15 together in bits 5:4 of register 0x80 (the
// whole register rewritten); read enable is the lower bit of a pair, write enable the upper.
struct Expected {
  bool valid = false;
  Pam pam{};
  uint64_t base = 0;
  uint64_t length = 0;
  uint64_t attribute = 0;
};

Expected Model(const Pam& before, uint8_t service, uint32_t start, uint32_t length, bool on) {
  Expected e;
  e.pam = before;
  const uint32_t last = start + length - 1;  // 32-bit, as the callers' arguments are
  if (start - 0xC0000u > 0x3FFFFu || length > 0x40000u || last > 0xFFFFFu) {
    return e;
  }
  e.valid = true;
  // Read and write enables of the mode, and its cache attribute: write-through for shadow RAM,
  // write-protect for read-only shadow RAM, uncached for the PCI side.
  uint8_t enables = 0;
  if (service == kUnLock || (service == kDecode && on)) {
    enables = 0x3;
    e.attribute = 0x4;
  } else if (service == kLock || service == kBootLock) {
    enables = 0x1;
    e.attribute = 0x1000;
  } else {
    e.attribute = 0x1;
  }
  e.base = start & ~0x3FFFu;
  for (uint32_t segment_start = static_cast<uint32_t>(e.base); segment_start <= last;
       segment_start += 0x4000) {
    const uint32_t segment = (segment_start - 0xC0000) >> 14;
    if (segment >= 12) {
      e.pam[0] = static_cast<uint8_t>(enables << 4);
    } else {
      uint8_t& reg = e.pam[1 + segment / 2];
      reg = (segment % 2 == 0) ? static_cast<uint8_t>((reg & 0x30) | enables)
                               : static_cast<uint8_t>((reg & 0x03) | (enables << 4));
    }
    e.length += 0x4000;
  }
  return e;
}

sim::Platform& BootedPlatform() {
  // Booted once: the services keep no state between calls besides the root-bridge protocol, and
  // every input sets the PAM registers it starts from.
  static sim::Platform* platform = [] {
    sim::Board board = sim::DefaultBoard();
    board.protocols.pci_enumeration = sim::PciEnumerationTiming::kNever;
    board.legacy_region_calls.clear();
    auto* booted = new sim::Platform(board);
    booted->RunEntryPoint();
    return booted;
  }();
  return *platform;
}

void CheckOnlyPamWritten(const sim::Machine& machine, uint8_t service, uint32_t start,
                         uint32_t length) {
  const uint64_t first = PciConfigAddress(0, 0, 0, kPamFirstRegister);
  for (const sim::Access& access : machine.log()) {
    const bool write =
        access.kind == sim::AccessKind::kMmioWrite || access.kind == sim::AccessKind::kIoWrite;
    if (write && (access.width != 1 || access.address < first || access.address >= first + 7)) {
      Broken("a write outside the PAM registers", service, start, length);
    }
  }
}

void CheckCall(sim::Platform& platform, EFI_LEGACY_REGION2_PROTOCOL* protocol,
               fuzz::FuzzInput& in) {
  sim::Machine& machine = platform.machine();
  sim::CpuArchProtocol& cpu = *sim::LegacyRegionServicesOf(platform).cpu_arch;
  const uint8_t service = in.Byte() % kServiceCount;
  const uint32_t start = in.U32();
  const uint32_t length = in.U32();
  const uint8_t flags = in.Byte();
  UINT32 granularity = kUnwritten;
  BOOLEAN on = (flags & 4) != 0;
  UINT32* granularity_pointer = (flags & 1) != 0 ? &granularity : nullptr;
  BOOLEAN* on_pointer = (flags & 2) != 0 ? &on : nullptr;

  const Pam before = sim::ReadPamRegisters(machine);
  machine.ClearLog();
  cpu.clear_calls();
  EFI_STATUS status = EFI_SUCCESS;
  switch (service) {
    case kDecode:
      status = protocol->Decode(protocol, start, length, granularity_pointer, on_pointer);
      break;
    case kLock:
      status = protocol->Lock(protocol, start, length, granularity_pointer);
      break;
    case kBootLock:
      status = protocol->BootLock(protocol, start, length, granularity_pointer);
      break;
    case kUnLock:
      status = protocol->UnLock(protocol, start, length, granularity_pointer);
      break;
    default: {
      UINT32 count = kUnwritten;
      EFI_LEGACY_REGION_DESCRIPTOR* descriptors = nullptr;
      if (protocol->GetInfo(protocol, &count, &descriptors) != EFI_UNSUPPORTED ||
          count != kUnwritten || descriptors != nullptr) {
        Broken("GetInfo answered or wrote", service, start, length);
      }
      if (!machine.log().empty() || !cpu.calls().empty()) {
        Broken("GetInfo touched the hardware", service, start, length);
      }
      return;
    }
  }
  CheckOnlyPamWritten(machine, service, start, length);

  Expected expected = Model(before, service, start, length, on);
  // Decode without an On flag cannot say what to do: refused, like a bad range.
  if (service == kDecode && on_pointer == nullptr) {
    expected = Expected{};
    expected.pam = before;
  }
  if (status != (expected.valid ? EFI_SUCCESS : EFI_INVALID_PARAMETER)) {
    Broken("unexpected status", service, start, length);
  }
  if (sim::ReadPamRegisters(machine) != expected.pam) {
    Broken("PAM registers differ from the segment model", service, start, length);
  }
  const bool granularity_reported = granularity != kUnwritten;
  if (granularity_reported != (expected.valid && granularity_pointer != nullptr) ||
      (granularity_reported && granularity != 0x4000)) {
    Broken("granularity reported wrongly", service, start, length);
  }
  if (!expected.valid) {
    if (!cpu.calls().empty()) {
      Broken("a refused call set a cache attribute", service, start, length);
    }
    return;
  }
  if (cpu.calls().size() != 1 || cpu.calls()[0].base != expected.base ||
      cpu.calls()[0].length != expected.length || cpu.calls()[0].attributes != expected.attribute) {
    Broken("cache attribute call differs from the range changed", service, start, length);
  }
}

// Seeds: each sample board's PAM registers with its own Legacy Region 2 calls.
std::vector<fuzz::Seed> BoardSeeds() {
  std::vector<fuzz::Seed> seeds;
  for (const sim::Board& board : fuzz::SampleBoards()) {
    fuzz::Seed seed;
    for (uint8_t value : board.host_bridge.pam) {
      seed.push_back(value);
    }
    seed.push_back(0);
    for (const sim::LegacyRegionCallSpec& call : board.legacy_region_calls) {
      const uint8_t service = call.service == "Decode"     ? kDecode
                              : call.service == "Lock"     ? kLock
                              : call.service == "BootLock" ? kBootLock
                                                           : kUnLock;
      seed.push_back(service);
      fuzz::AppendLittleEndian(&seed, call.start, 4);
      fuzz::AppendLittleEndian(&seed, call.length, 4);
      seed.push_back(static_cast<uint8_t>(1 | 2 | (call.on ? 4 : 0)));
    }
    seeds.push_back(seed);
  }
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WriteSeedsIfAsked(BoardSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzInput in(data, size);
  sim::Platform& platform = BootedPlatform();
  fuzz::StartInput(&platform);
  auto* protocol = static_cast<EFI_LEGACY_REGION2_PROTOCOL*>(
      platform.dxe().FindProtocol(kEfiLegacyRegion2ProtocolGuid));
  if (protocol == nullptr) {
    std::fprintf(stderr, "invariant: no Legacy Region 2 protocol after the entry point\n");
    __builtin_trap();
  }
  sim::Machine& machine = platform.machine();
  for (uint32_t i = 0; i < 7; ++i) {
    machine.ConfigWrite({0, 0, 0}, kPamFirstRegister + i, 1, in.Byte());
  }
  sim::LegacyRegionServicesOf(platform).cpu_arch->set_result(in.Byte() == 0 ? EFI_SUCCESS
                                                                            : EFI_DEVICE_ERROR);
  for (size_t call = 0; call < kMaxCalls && !in.empty(); ++call) {
    CheckCall(platform, protocol, in);
  }
  return 0;
}
