// Firmware sections come from the flash image: every raw section of every firmware file of a
// sample board (the SSDT files, the DMAR template, any other) is the fuzzer's, several per file,
// with the status ReadSection returns for each, and the whole boot runs on them.
// Input: a board choice byte, then records of
//   u8 file (index among the board's files, modulo their count), u8 status (0 success, 1-4 the
//   warning of that number, others success), u16 length, the section's bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/support/boot_invariants.h"
#include "fuzz/support/dictionary.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/sample_boards.h"
#include "fuzz/support/seeds.h"

namespace {

constexpr uint8_t kHighestWarning = 4;  // EFI_WARN_BUFFER_TOO_SMALL

std::vector<sim::FirmwareFileSpec*> Files(sim::Board* board) {
  std::vector<sim::FirmwareFileSpec*> files;
  for (sim::FirmwareVolumeSpec& volume : board->firmware_volumes) {
    for (sim::FirmwareFileSpec& file : volume.files) {
      files.push_back(&file);
    }
  }
  return files;
}

EFI_STATUS SectionStatus(uint8_t code) {
  return code <= kHighestWarning ? static_cast<EFI_STATUS>(code) : EFI_SUCCESS;
}

std::vector<fuzz::Seed> BoardSeeds() {
  std::vector<fuzz::Seed> seeds;
  for (size_t i = 0; i < fuzz::SampleBoards().size(); ++i) {
    sim::Board board = fuzz::SampleBoards()[i];
    fuzz::Seed seed{static_cast<uint8_t>(i)};
    std::vector<sim::FirmwareFileSpec*> files = Files(&board);
    for (size_t f = 0; f < files.size(); ++f) {
      for (const sim::FirmwareSectionSpec& section : files[f]->raw_sections) {
        seed.push_back(static_cast<uint8_t>(f));
        seed.push_back(static_cast<uint8_t>(section.status));
        fuzz::AppendLittleEndian(&seed, section.data.size(), 2);
        seed.insert(seed.end(), section.data.begin(), section.data.end());
      }
    }
    seeds.push_back(seed);
  }
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WriteDictionaryIfAsked(fuzz::AcpiEntries());
  fuzz::WriteSeedsIfAsked(BoardSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzInput input(data, size);
  sim::Board board = fuzz::PickBoard(input.Byte());
  std::vector<sim::FirmwareFileSpec*> files = Files(&board);
  if (files.empty()) {
    return 0;
  }
  for (sim::FirmwareFileSpec* file : files) {
    file->raw_sections.clear();
  }
  while (!input.empty()) {
    sim::FirmwareFileSpec* file = files[input.Byte() % files.size()];
    sim::FirmwareSectionSpec section;
    section.status = SectionStatus(input.Byte());
    section.data = input.Bytes(input.U16());
    section.source = "fuzz";
    file->raw_sections.push_back(section);
  }
  fuzz::CheckedBoot(board, {data, size});
  return 0;
}
