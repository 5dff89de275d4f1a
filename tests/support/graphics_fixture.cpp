#include "tests/support/graphics_fixture.h"

#include <algorithm>

#include "host/firmware/debug_log_host.h"

namespace graphics_test {

bool LogHas(const std::string& text) {
  for (const DebugLogLine& line : DebugLogLines()) {
    if (line.text.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

void RemoveFunction(sim::Board* board, sim::PciLocation location) {
  board->pci.erase(
      std::remove_if(board->pci.begin(), board->pci.end(),
                     [&](const sim::PciFunctionSpec& spec) { return spec.location == location; }),
      board->pci.end());
  board->pcie.erase(std::remove_if(board->pcie.begin(), board->pcie.end(),
                                   [&](const sim::PcieFunctionModel& model) {
                                     return model.location == location;
                                   }),
                    board->pcie.end());
}

const sim::AllocationRecord* FindAllocation(sim::Platform& platform, uint64_t address) {
  for (const sim::AllocationRecord& record : platform.dxe().allocations()) {
    if (record.address == address) {
      return &record;
    }
  }
  return nullptr;
}

std::array<uint8_t, 18> SgPortRecord(uint8_t enable, uint8_t first) {
  std::array<uint8_t, 18> bytes{};
  bytes[0] = enable;
  for (size_t i = 1; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(first + i);
  }
  return bytes;
}

sim::Board SgModeBoard(uint32_t sg_mode, uint8_t enable0) {
  sim::Board board = sim::DefaultBoard();
  board.sa_data_hob.sg_mode = sg_mode;
  board.sa_data_hob.sg_port_info[0] = SgPortRecord(enable0, 0x10);
  board.policy.switchable_graphics.vbios_search = true;
  board.policy.switchable_graphics.vbios_execute = true;
  board.graphics.legacy_bios = true;
  sim::OptionRomSpec rom;
  rom.image_blocks = 0x80;  // exactly 64 KB
  rom.entry_offset = 0x0123;
  board.graphics.option_roms[kSgEndpoint] = rom;
  return board;
}

const std::vector<sim::FarCallRecord>& FarCalls(sim::Platform& platform) {
  static const std::vector<sim::FarCallRecord> kNone;
  sim::LegacyBios* bios = Graphics(platform).legacy_bios.get();
  return bios == nullptr ? kNone : bios->far_calls();
}

}  // namespace graphics_test
