// A DMAR section comes from a firmware file: whatever its header and structure lengths claim,
// patching must read and write only inside the section. A section patched without complaint keeps
// the rules patching is there to keep (tools/report/dmar_check.h, against the platform's
// machine): every structure's length is its header and its kept scopes, no scope names an
// absent function the scope rules remove, no interrupt scope stays without the flag. The input is
// the section; its signature is forced to "DMAR" and, when a flag byte asks, its header length to
// 208, so that the fuzzer spends its time on the structure lengths and scopes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/acpi/dmar.h"
#include "fuzz/support/dictionary.h"
#include "fuzz/support/input_start.h"
#include "fuzz/support/sample_boards.h"
#include "fuzz/support/seeds.h"
#include "host/board/board_loader.h"
#include "host/boot/platform.h"
#include "tools/report/dmar_check.h"

namespace {

constexpr size_t kDmarLengthOffset = 4;

sim::Platform* BootedPlatform() {
  static std::unique_ptr<sim::Platform> platform = [] {
    sim::Board board = sim::DefaultBoard();
    board.protocols.pci_enumeration = sim::PciEnumerationTiming::kNever;
    auto booted = std::make_unique<sim::Platform>(board);
    booted->RunEntryPoint();
    return booted;
  }();
  return platform.get();
}

// Seeds: every DMAR template section of the sample boards, with and without the forced length.
std::vector<fuzz::Seed> TemplateSeeds() {
  std::vector<fuzz::Seed> seeds;
  for (const sim::Board& board : fuzz::SampleBoards()) {
    for (const sim::FirmwareVolumeSpec& volume : board.firmware_volumes) {
      for (const sim::FirmwareFileSpec& file : volume.files) {
        if (std::memcmp(&file.guid, &kDmarTemplateFileGuid, sizeof(EFI_GUID)) != 0) {
          continue;
        }
        for (const sim::FirmwareSectionSpec& section : file.raw_sections) {
          for (uint8_t flag : {0, 1}) {
            fuzz::Seed seed{flag};
            seed.insert(seed.end(), section.data.begin(), section.data.end());
            seeds.push_back(seed);
          }
        }
      }
    }
  }
  return seeds;
}

// The rules a patch makes true whatever the template held.
constexpr const char* kRulesPatchingKeeps[] = {"structure-length", "scope-absent",
                                               "interrupt-scope"};

void CheckPatched(const uint8_t* table, size_t size) {
  uint32_t length = 0;
  std::memcpy(&length, table + kDmarLengthOffset, sizeof(length));
  const std::vector<uint8_t> patched(table, table + std::min<size_t>(length, size));
  bool broken = false;
  for (const sim::DmarRuleBroken& rule :
       sim::CheckDmar(patched, sim::DmarCheckMachineOf(BootedPlatform()->machine()))) {
    for (const char* kept : kRulesPatchingKeeps) {
      if (rule.rule == kept) {
        std::fprintf(stderr, "invariant: the patched DMAR breaks a rule: %s at %s\n", kept,
                     sim::DmarRuleText(rule).c_str());
        broken = true;
      }
    }
  }
  if (broken) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WriteDictionaryIfAsked(fuzz::AcpiEntries());
  fuzz::WriteSeedsIfAsked(TemplateSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartInput(BootedPlatform());
  if (size < 1) {
    return 0;
  }
  bool force_length = (data[0] & 1) != 0;
  std::vector<uint8_t> section(data + 1, data + size);
  if (section.size() >= 4) {
    std::memcpy(section.data(), "DMAR", 4);
  }
  if (force_length && section.size() >= 8) {
    const uint32_t template_size = 208;
    std::memcpy(section.data() + 4, &template_size, 4);
  }
  ResetDmarState();
  // An exactly sized heap copy, so AddressSanitizer sees any access past the section.
  if (section.empty()) {
    PatchDmar(nullptr, 0);
    return 0;
  }
  std::unique_ptr<uint8_t[]> exact(new uint8_t[section.size()]);
  std::memcpy(exact.get(), section.data(), section.size());
  if (PatchDmar(exact.get(), section.size()) == EFI_SUCCESS) {
    CheckPatched(exact.get(), section.size());
  }
  return 0;
}
