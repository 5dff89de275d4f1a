// A board built in the test for the PEG link configuration: the default board's machine and
// inputs without its PEG hierarchy, functions added by meaning, and helpers that run the
// driver's steps and read what they left.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/pcie/peg_state.h"
#include "host/board/board_loader.h"
#include "host/boot/platform.h"
#include "host/firmware/boot_script_recorder.h"
#include "host/firmware/debug_log_host.h"

namespace pcietest {

using sim::PcieKind;

// Window address of a configuration register.
inline uint64_t At(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset) {
  return 0xF8000000ULL + (uint64_t{bus} << 20) + (uint64_t{device} << 15) +
         (uint64_t{function} << 12) + offset;
}

// The built-in default board, whose discrete graphics card at 1/0/0 is a PCI Express endpoint
// below the PEG root port, with PCI enumeration left for the test to complete.
inline sim::Board DefaultBoardWithPcieCard() {
  sim::Board board = sim::DefaultBoard();
  board.protocols.pci_enumeration = sim::PciEnumerationTiming::kNever;
  return board;
}

class Topology {
 public:
  Topology() : board_(sim::DefaultBoard()) {
    board_.pcie.clear();
    board_.protocols.pci_enumeration = sim::PciEnumerationTiming::kNever;
    for (auto& record : board_.policy.pcie.peg_power_mgmt) {
      record = sim::PegPowerMgmtSpec{};
    }
    board_.policy.pcie.aspm_mode = {0, 0, 0};
  }

  sim::PcieFunctionModel& Add(PcieKind kind, sim::PciLocation location, uint8_t secondary = 0,
                              uint8_t subordinate = 0) {
    sim::PcieFunctionModel model;
    model.kind = kind;
    model.location = location;
    model.vendor_id = 0x6D00;
    model.device_id = static_cast<uint16_t>(0x1000 + location.bus * 0x100 + location.device * 8 +
                                            location.function);
    model.secondary_bus = secondary;
    model.subordinate_bus = subordinate;
    model.max_payload_code = 2;
    board_.pcie.push_back(model);
    return board_.pcie.back();
  }
  sim::PcieFunctionModel& RootPort(uint8_t function, uint8_t secondary, uint8_t subordinate) {
    return Add(PcieKind::kRootPort, {0, 1, function}, secondary, subordinate);
  }

  sim::Board& board() { return board_; }

 private:
  sim::Board board_;
};

// The platform after the entry point, with PCI enumeration not yet complete: the driver's steps
// can be run one by one.
inline std::unique_ptr<sim::Platform> StartPlatform(const sim::Board& board) {
  auto platform = std::make_unique<sim::Platform>(board);
  platform->RunEntryPoint();
  ClearDebugLog();
  // The entry point's own records (the IGD OpRegion) are not the subject here.
  platform->boot_script().Clear();
  return platform;
}

// The whole PCI-enumeration-complete work after the entry point.
inline std::unique_ptr<sim::Platform> BootPlatform(const sim::Board& board) {
  auto platform = StartPlatform(board);
  platform->InstallPciEnumerationComplete();
  return platform;
}

inline sim::ConfigSpace& Config(sim::Platform& platform, sim::PciLocation location) {
  sim::PciFunction* function = platform.machine().FindFunction(location);
  EXPECT_NE(function, nullptr);
  return function->config();
}

// Records of the boot script from index first, one line each.
inline std::vector<std::string> Records(sim::Platform& platform, size_t first = 0) {
  std::vector<std::string> lines;
  const auto& records = platform.boot_script().records();
  for (size_t i = first; i < records.size(); ++i) {
    lines.push_back(sim::DescribeRecord(records[i]));
  }
  return lines;
}

inline bool Logged(const std::string& needle) {
  for (const DebugLogLine& line : DebugLogLines()) {
    if (line.text.find(needle) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace pcietest

namespace pcietest {

// Expected records, described the way the recorder describes the real ones.
inline std::string Write(uint8_t width, uint64_t address, uint64_t value) {
  return sim::DescribeRecord({0x02, width, address, value, 0, 0, 0});
}
inline std::string ReadWrite(uint8_t width, uint64_t address, uint64_t or_value,
                             uint64_t and_mask) {
  return sim::DescribeRecord({0x03, width, address, or_value, and_mask, 0, 0});
}
inline std::string TrainingPoll(uint64_t link_status) {
  return sim::DescribeRecord({0x0E, 1, link_status, 0, 0x0800, 1, 200000});
}
constexpr uint8_t k8 = 0, k16 = 1, k32 = 2;

}  // namespace pcietest
