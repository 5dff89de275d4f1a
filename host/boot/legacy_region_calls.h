// The platform side of the Legacy Region 2 work: the CPU architectural protocol whose
// SetMemoryAttributes calls the services make, and the board's Legacy Region 2 calls, run after
// Ready to Boot through the protocol the driver installed, with their results kept for the
// report.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/board/board.h"
#include "host/firmware/cpu_arch.h"
#include "host/machine/machine.h"

namespace sim {

class Platform;

struct LegacyRegionCallResult {
  LegacyRegionCallSpec call;
  bool protocol_found = false;  // false: the driver installed no Legacy Region 2 protocol
  EFI_STATUS status = EFI_SUCCESS;
  std::optional<uint32_t> granularity;          // as the service reported it; none when not written
  std::array<uint8_t, 7> pam_after{};           // host-bridge 0x80..0x86 after the call
  std::vector<MemoryAttributeCall> attributes;  // SetMemoryAttributes calls the service made
};

struct LegacyRegionServices {
  std::unique_ptr<CpuArchProtocol> cpu_arch;
  std::vector<LegacyRegionCallResult> legacy_region_calls;

  // Installs the CPU architectural protocol when the board has one.
  void Install(Platform& platform);
  // Runs the board's Legacy Region 2 calls through the protocol the driver installed.
  void RunBoardLegacyRegionCalls(Platform& platform);
};

// The legacy-region services of a platform (kept with its other platform protocols).
LegacyRegionServices& LegacyRegionServicesOf(Platform& platform);

// One Legacy Region 2 call on the protocol installed in platform's DXE environment.
LegacyRegionCallResult CallLegacyRegion(Platform& platform, const LegacyRegionCallSpec& call);

// The host bridge's PAM registers 0x80..0x86 as they stand.
std::array<uint8_t, 7> ReadPamRegisters(Machine& machine);

}  // namespace sim
