/*
 * Publishes the CPU architectural protocol and later drives the driver's Legacy Region 2 protocol
 * with the calls a board lists. The two halves are linked: the CPU protocol logs the attribute
 * calls it receives, and each region call picks its own share out of that log. Install therefore
 * has to come before the calls if attributes are to be recorded.
 */
#include "host/boot/legacy_region_calls.h"

#include "driver/platform/protocols/legacy_region2.h"
#include "host/boot/platform.h"
#include "host/machine/register_models.h"

namespace sim {

void LegacyRegionServices::Install(Platform& platform) {
  if (platform.board().protocols.cpu_arch) {
    cpu_arch = std::make_unique<CpuArchProtocol>(platform.dxe());
    platform.dxe().InstallProtocol(kEfiCpuArchProtocolGuid, cpu_arch->interface());
  }
}

void LegacyRegionServices::RunBoardLegacyRegionCalls(Platform& platform) {
  // Calls run in board order on the same machine, so each one starts from the PAM values its
  // predecessors left.
  for (const LegacyRegionCallSpec& call : platform.board().legacy_region_calls) {
    legacy_region_calls.push_back(CallLegacyRegion(platform, call));
  }
}

std::array<uint8_t, 7> ReadPamRegisters(Machine& machine) {
  std::array<uint8_t, 7> pam{};
  for (uint32_t i = 0; i < kHostBridgePamCount; ++i) {
    pam[i] = static_cast<uint8_t>(machine.ConfigRead({0, 0, 0}, kHostBridgePam0 + i, 1));
  }
  return pam;
}

LegacyRegionCallResult CallLegacyRegion(Platform& platform, const LegacyRegionCallSpec& call) {
  LegacyRegionCallResult result;
  result.call = call;
  auto* protocol = static_cast<EFI_LEGACY_REGION2_PROTOCOL*>(
      platform.dxe().FindProtocol(kEfiLegacyRegion2ProtocolGuid));
  // With no protocol the result still carries the PAM registers, while granularity and attributes
  // stay empty.
  result.protocol_found = protocol != nullptr;
  if (protocol == nullptr) {
    result.status = EFI_NOT_FOUND;
    result.pam_after = ReadPamRegisters(platform.machine());
    return result;
  }
  CpuArchProtocol* cpu = LegacyRegionServicesOf(platform).cpu_arch.get();
  // The log keeps growing across calls, so its length is noted here and only later entries are
  // copied: with 3 before and 5 after, entries 3 and 4 belong to this call. Without a CPU protocol
  // there is no log to slice.
  size_t attributes_before = cpu == nullptr ? 0 : cpu->calls().size();
  // A value the service never reports, so an unwritten granularity shows.
  constexpr uint32_t kUnwritten = 0xFFFFFFFF;
  UINT32 granularity = kUnwritten;
  BOOLEAN on = call.on ? TRUE : FALSE;
  if (call.service == "Decode") {
    result.status = protocol->Decode(protocol, call.start, call.length, &granularity, &on);
  } else if (call.service == "Lock") {
    result.status = protocol->Lock(protocol, call.start, call.length, &granularity);
  } else if (call.service == "BootLock") {
    result.status = protocol->BootLock(protocol, call.start, call.length, &granularity);
  } else {
    // Takes every name other than the three above, so a new service needs its own branch before
    // this one.
    result.status = protocol->UnLock(protocol, call.start, call.length, &granularity);
  }
  if (granularity != kUnwritten) {
    result.granularity = granularity;
  }
  result.pam_after = ReadPamRegisters(platform.machine());
  if (cpu != nullptr) {
    result.attributes.assign(cpu->calls().begin() + static_cast<long>(attributes_before),
                             cpu->calls().end());
  }
  return result;
}

}  // namespace sim
