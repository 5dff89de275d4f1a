// Helpers shared by the graphics tests: byte access into the blocks the driver built, and the
// boards they start from.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/core/driver_state.h"
#include "driver/graphics/igd_opregion.h"
#include "host/board/board_loader.h"
#include "host/boot/graphics_protocols.h"
#include "host/boot/platform.h"

namespace graphics_test {

inline uint8_t Byte(const void* base, size_t offset) {
  return static_cast<const uint8_t*>(base)[offset];
}
inline uint16_t Word(const void* base, size_t offset) {
  uint16_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(base) + offset, 2);
  return value;
}
inline uint32_t Dword(const void* base, size_t offset) {
  uint32_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(base) + offset, 4);
  return value;
}
inline std::vector<uint8_t> Bytes(const void* base, size_t offset, size_t count) {
  const auto* start = static_cast<const uint8_t*>(base) + offset;
  return std::vector<uint8_t>(start, start + count);
}
inline bool AllZero(const void* base, size_t offset, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (Byte(base, offset + i) != 0) {
      return false;
    }
  }
  return true;
}

inline const uint8_t* OpRegion() {
  return reinterpret_cast<const uint8_t*>(GetGraphicsState()->IgdOpRegionProtocol.OpRegion);
}
inline const uint8_t* NvsArea() {
  return reinterpret_cast<const uint8_t*>(GetSaCoreState()->SaNvsAreaProtocol.Area);
}

// The entry point with PCI enumeration complete (PCI I/O instances published), before End of
// DXE.
inline void StartDriver(sim::Platform& platform) {
  platform.InstallPciEnumerationComplete();
  platform.RunEntryPoint();
}

inline sim::GraphicsProtocols& Graphics(sim::Platform& platform) {
  return sim::GraphicsProtocolsOf(platform);
}

// A VBT spec with a size and a version text.
inline sim::VbtSpec Vbt(uint16_t size, const std::string& version) {
  sim::VbtSpec vbt;
  vbt.size = size;
  vbt.version = version;
  return vbt;
}

// An option ROM with a VBT at its default offset 0x400.
inline sim::OptionRomSpec RomWithVbt(uint16_t size, const std::string& version) {
  sim::OptionRomSpec rom;
  rom.vbt = Vbt(size, version);
  return rom;
}

// Whether the debug log holds a line containing text.
bool LogHas(const std::string& text);

// Takes the function at location off the board.
void RemoveFunction(sim::Board* board, sim::PciLocation location);

// The allocation that starts at address, or nullptr.
const sim::AllocationRecord* FindAllocation(sim::Platform& platform, uint64_t address);

// The discrete device below the PEG root port 0/1/0.
constexpr sim::PciLocation kSgEndpoint{1, 0, 0};

// An 18-byte SgPortInfo record: Enable, then the bytes first + 1, first + 2, ...
std::array<uint8_t, 18> SgPortRecord(uint8_t enable, uint8_t first);

// Switchable graphics in sg_mode on the default board's PEG processor: the SG root port is
// 0/1/0 with the discrete device kSgEndpoint below it, whose 64 KB option ROM the legacy BIOS
// is to run; record 0 has Enable enable0.
sim::Board SgModeBoard(uint32_t sg_mode = 2, uint8_t enable0 = 1);

// The legacy BIOS's far calls; none without a legacy BIOS.
const std::vector<sim::FarCallRecord>& FarCalls(sim::Platform& platform);

}  // namespace graphics_test
