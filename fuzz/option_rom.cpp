// Option ROM images come from devices: whatever their header, PCI data structure and VBT
// offsets and sizes claim, the VBT search, the discrete OpRegion and the video ROM run must
// read only inside the image. The input is the image, handed to the driver as the option ROM
// of the IGD and of the discrete device, in a heap buffer of exactly its size so that
// AddressSanitizer sees any access past it. Seeds: every option ROM of the sample boards'
// functions and every legacy video ROM they shadow at 0xC0000.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "driver/graphics/discrete_graphics.h"
#include "driver/graphics/igd_opregion.h"
#include "driver/graphics/switchable_graphics.h"
#include "driver/graphics/vbt.h"
#include "fuzz/support/boot_invariants.h"
#include "fuzz/support/dictionary.h"
#include "fuzz/support/input_start.h"
#include "fuzz/support/sample_boards.h"
#include "fuzz/support/seeds.h"
#include "host/board/board_loader.h"
#include "host/boot/graphics_protocols.h"
#include "host/boot/pci_protocols.h"
#include "host/boot/platform.h"
#include "host/firmware/physical_memory.h"

namespace {

// The default board with legacy boot (so the VBT search reaches the PCI option ROMs), the legacy
// BIOS and the switchable-graphics video ROM search and run.
sim::Board RomBoard() {
  sim::Board board = sim::DefaultBoard();
  board.protocols.pci_enumeration = sim::PciEnumerationTiming::kBeforeEntryPoint;
  board.legacy_boot_hob.present = true;
  board.legacy_boot_hob.legacy_boot_enable = true;
  board.graphics.legacy_bios = true;
  board.policy.switchable_graphics.vbios_search = true;
  board.policy.switchable_graphics.vbios_execute = true;
  return board;
}

constexpr size_t kRomBlockBytes = 512;
constexpr size_t kRomBlocksOffset = 2;
constexpr uint8_t kRomSignature[2] = {0x55, 0xAA};

// The video ROM the platform shadowed at 0xC0000, as long as its block count says.
fuzz::Seed ShadowedVideoRom() {
  const auto* rom = reinterpret_cast<const uint8_t*>(sim::kLegacyRegionBase);
  if (std::memcmp(rom, kRomSignature, sizeof(kRomSignature)) != 0) {
    return {};
  }
  size_t size = std::max<size_t>(rom[kRomBlocksOffset] * kRomBlockBytes, kRomBlockBytes);
  return fuzz::Seed(rom, rom + std::min(size, static_cast<size_t>(sim::kLegacyRegionSize)));
}

std::vector<fuzz::Seed> RomSeeds() {
  std::vector<fuzz::Seed> seeds;
  for (const sim::Board& board : fuzz::SampleBoards()) {
    sim::Platform platform(board);
    for (const auto& [location, function] : platform.machine().functions()) {
      if (!function->option_rom().empty()) {
        seeds.push_back(function->option_rom());
      }
    }
    if (board.graphics.legacy_video_rom) {
      fuzz::Seed rom = ShadowedVideoRom();
      if (!rom.empty()) {
        seeds.push_back(rom);
      }
    }
  }
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WriteDictionaryIfAsked(fuzz::RomEntries());
  fuzz::WriteSeedsIfAsked(RomSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A platform of its own for each input, so that no input's allocations reach the next one.
  static const sim::Board board = RomBoard();
  sim::Platform platform(board);
  fuzz::StartInput();
  platform.machine().set_access_budget(fuzz::BootAccessBudget());
  platform.InstallPciEnumerationComplete();
  platform.RunEntryPoint();
  std::unique_ptr<uint8_t[]> image(new uint8_t[size == 0 ? 1 : size]);
  std::memcpy(image.get(), data, size);
  for (const sim::PciIoDevices::Device& device : sim::PciProtocolsOf(platform).pci_io->devices()) {
    if (device.location == sim::PciLocation{0, 2, 0} ||
        device.location == sim::PciLocation{1, 0, 0}) {
      device.protocol->RomImage = size == 0 ? nullptr : image.get();
      device.protocol->RomSize = size;
    }
  }
  OptionRomImage rom = {nullptr, 0};
  FindIgdOptionRom(&rom);
  LoadVbt();
  SetupDiscreteOpRegion();
  RunPegVideoRom();
  return 0;
}
