// The platform services the DMAR update and the Legacy Region 2 protocol consume: root-bridge
// I/O, the CPU architectural protocol and the PCD protocol, installed as the board asks; the
// board's Legacy Region 2 calls, run after Ready to Boot with their results kept for the
// report; and the SaMiscConfig block with the two ranges it points to.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/board/board.h"
#include "host/boot/platform_protocols.h"
#include "host/firmware/cpu_arch.h"
#include "host/firmware/pcd_protocol.h"
#include "host/firmware/root_bridge_io.h"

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

struct ServiceProtocols {
  std::unique_ptr<RootBridgeIo> root_bridge_io;
  std::unique_ptr<CpuArchProtocol> cpu_arch;
  std::unique_ptr<PcdProtocol> pcd;
  std::vector<LegacyRegionCallResult> legacy_region_calls;

  // Installs the protocols the board's [protocols] flags ask for.
  void Install(Platform& platform);
  // Runs the board's Legacy Region 2 calls through the protocol the driver installed.
  void RunBoardLegacyRegionCalls(Platform& platform);
};

// The service protocols of a platform (kept with its other platform protocols).
ServiceProtocols& ServiceProtocolsOf(Platform& platform);

// One Legacy Region 2 call on the protocol installed in platform's DXE environment.
LegacyRegionCallResult CallLegacyRegion(Platform& platform, const LegacyRegionCallSpec& call);

// The host bridge's PAM registers 0x80..0x86 as they stand.
std::array<uint8_t, 7> ReadPamRegisters(Machine& machine);

// The SaMiscConfig block (header left for the caller) with its two ranges in platform-owned
// memory; none when the board has no such block.
std::optional<PolicyBlock> SaMiscConfigPolicyBlock(const Board& board, DxeEnvironment& dxe);

}  // namespace sim
