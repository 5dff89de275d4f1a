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
}

const sim::AllocationRecord* FindAllocation(sim::Platform& platform, uint64_t address) {
  for (const sim::AllocationRecord& record : platform.dxe().allocations()) {
    if (record.address == address) {
      return &record;
    }
  }
  return nullptr;
}

}  // namespace graphics_test
