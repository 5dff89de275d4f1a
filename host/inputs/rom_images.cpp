#include "host/inputs/rom_images.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/firmware/physical_memory.h"
#include "host/inputs/little_endian.h"

namespace sim {

namespace {

// Option ROM and VBT layouts.
constexpr size_t kRomBlock = 512;
constexpr size_t kRomInitSize = 0x02;
constexpr size_t kRomPciData = 0x18;
constexpr size_t kRomVbt = 0x1A;
constexpr size_t kRomEntry = 0x40;
constexpr size_t kPciDataLength = 0x18;
constexpr uint16_t kDefaultVbtOffset = 0x400;
constexpr size_t kVbtSizeField = 0x18;
constexpr size_t kVbtVersion = 0x4F;
constexpr size_t kVbtVersionSize = 4;
constexpr size_t kVbtGeneratedMinimum = kVbtVersion + kVbtVersionSize;
constexpr size_t kLegacyVideoRomArea = 0x20000;

// A store that a short image (a ROM whose board gives a small size) leaves out.
void PutLe16At(std::vector<uint8_t>* bytes, size_t offset, uint16_t value) {
  if (offset + 2 <= bytes->size()) {
    PutLe16(bytes->data(), offset, value);
  }
}
void PutLe8At(std::vector<uint8_t>* bytes, size_t offset, uint8_t value) {
  if (offset < bytes->size()) {
    (*bytes)[offset] = value;
  }
}

// Copies as much of source as fits at offset.
void PutBytes(std::vector<uint8_t>* bytes, size_t offset, const std::vector<uint8_t>& source) {
  if (offset >= bytes->size()) {
    return;
  }
  size_t count = std::min(source.size(), bytes->size() - offset);
  std::memcpy(bytes->data() + offset, source.data(), count);
}

const PciFunctionSpec* FindPciSpec(const Board& board, PciLocation location) {
  for (const PciFunctionSpec& spec : board.pci) {
    if (spec.location == location) {
      return &spec;
    }
  }
  return nullptr;
}

// The identity a ROM's PCI data structure names: of a [[pci]] function or a [[pcie]] one.
bool FindRomIdentity(const Board& board, PciLocation location, PciFunctionSpec* identity) {
  if (const PciFunctionSpec* spec = FindPciSpec(board, location)) {
    *identity = *spec;
    return true;
  }
  for (const PcieFunctionModel& model : board.pcie) {
    if (model.location == location) {
      identity->vendor_id = model.vendor_id;
      identity->device_id = model.device_id;
      identity->class_code = model.class_code;
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<uint8_t> BuildVbt(const VbtSpec& spec) {
  std::vector<uint8_t> vbt(std::max<size_t>(spec.size, kVbtGeneratedMinimum));
  for (size_t i = 0; i < vbt.size(); ++i) {
    vbt[i] = static_cast<uint8_t>(0xA5 ^ i ^ (i >> 8));
  }
  if (spec.signature) {
    std::memcpy(vbt.data(), "$VBT", 4);
  }
  PutLe16At(&vbt, kVbtSizeField, spec.size);
  std::string version = spec.version;
  version.resize(kVbtVersionSize, ' ');
  std::memcpy(vbt.data() + kVbtVersion, version.data(), kVbtVersionSize);
  return vbt;
}

std::vector<uint8_t> BuildOptionRom(const OptionRomSpec& spec, uint16_t vendor_id,
                                    uint16_t device_id, uint32_t class_code) {
  std::vector<uint8_t> vbt;
  uint16_t vbt_offset = spec.vbt_offset.value_or(spec.vbt ? kDefaultVbtOffset : 0);
  if (spec.vbt) {
    vbt = BuildVbt(*spec.vbt);
  }
  size_t content_end = std::max<size_t>(kRomEntry + 2, spec.pci_data_offset + kPciDataLength);
  if (spec.vbt) {
    content_end = std::max<size_t>(content_end, vbt_offset + vbt.size());
  }
  uint16_t image_blocks = spec.image_blocks.value_or(
      static_cast<uint16_t>(std::max<size_t>(1, (content_end + kRomBlock - 1) / kRomBlock)));
  std::vector<uint8_t> rom(spec.rom_size.value_or(image_blocks * kRomBlock), 0);
  PutLe16At(&rom, 0, spec.signature);
  PutLe16At(&rom, kRomInitSize, spec.init_blocks.value_or(image_blocks));
  PutLe16At(&rom, kRomPciData, spec.pci_data_offset);
  PutLe16At(&rom, kRomVbt, vbt_offset);
  PutLe16At(&rom, kRomEntry, spec.entry_offset);
  uint32_t klass = spec.class_code.value_or(class_code);
  std::vector<uint8_t> pci_data(kPciDataLength, 0);
  std::memcpy(pci_data.data(), "PCIR", 4);
  PutLe16At(&pci_data, 0x04, spec.vendor_id.value_or(vendor_id));
  PutLe16At(&pci_data, 0x06, spec.device_id.value_or(device_id));
  PutLe16At(&pci_data, 0x0A, static_cast<uint16_t>(kPciDataLength));
  PutLe8At(&pci_data, 0x0D, static_cast<uint8_t>(klass));
  PutLe8At(&pci_data, 0x0E, static_cast<uint8_t>(klass >> 8));
  PutLe8At(&pci_data, 0x0F, static_cast<uint8_t>(klass >> 16));
  PutLe16At(&pci_data, 0x10, image_blocks);
  PutLe8At(&pci_data, 0x15, 0x80);  // last image
  PutBytes(&rom, spec.pci_data_offset, pci_data);
  if (spec.vbt) {
    PutBytes(&rom, vbt_offset, vbt);
  }
  return rom;
}

void ApplyOptionRoms(const Board& board, Machine& machine) {
  for (const auto& [location, rom] : board.graphics.option_roms) {
    PciFunctionSpec identity;
    PciFunction* function = machine.FindFunction(location);
    if (!FindRomIdentity(board, location, &identity) || function == nullptr) {
      continue;
    }
    function->option_rom() =
        BuildOptionRom(rom, identity.vendor_id, identity.device_id, identity.class_code);
  }
}

void WriteLegacyVideoRom(const Board& board) {
  if (!board.graphics.legacy_video_rom) {
    return;
  }
  const PciFunctionSpec* igd = FindPciSpec(board, PciLocation{0, 2, 0});
  std::vector<uint8_t> rom =
      BuildOptionRom(*board.graphics.legacy_video_rom, igd ? igd->vendor_id : 0,
                     igd ? igd->device_id : 0, igd ? igd->class_code : 0);
  rom.resize(std::min(rom.size(), kLegacyVideoRomArea));
  std::memcpy(reinterpret_cast<void*>(kLegacyRegionBase), rom.data(), rom.size());
}

}  // namespace sim
