/*
 * Groups root-bridge I/O, the CPU architectural protocol and PCD in one installer, runs the
 * board's Legacy Region 2 calls, and builds the miscellaneous policy block. The region calls use
 * the protocol the driver published and read the CPU protocol's log to see which attribute calls
 * each one caused. The policy block is separate from these: it is raw bytes laid out by
 * SaMiscConfig offsets, with pointers to ranges allocated from the DXE pool.
 */
#include "host/boot/service_protocols.h"

#include <cstring>

#include "driver/platform/protocols/legacy_region2.h"
#include "host/boot/platform.h"
#include "host/inputs/input_layouts.h"
#include "host/machine/register_models.h"

namespace sim {

namespace {

using layout::SaMiscConfig;

// Writes base and limit at their layout offsets in a pool allocation and returns its address. The
// pair cannot be a local, because the policy block keeps only a pointer to it.
void* RangeInArena(DxeEnvironment& dxe, const MemoryRangeSpec& range) {
  auto* pair = static_cast<uint8_t*>(
      dxe.AllocatePool(EfiBootServicesData, SaMiscConfig::kRangeSize, Owner::kPlatform));
  std::memcpy(pair + SaMiscConfig::kRangeBase, &range.base, sizeof(range.base));
  std::memcpy(pair + SaMiscConfig::kRangeLimit, &range.limit, sizeof(range.limit));
  return pair;
}

void StorePointer(std::vector<uint8_t>* block, uint32_t offset, const void* pointer) {
  // Widened to 64 bits so the stored field is eight bytes whatever the host's pointer size. The
  // copy needs no alignment, but the block must hold at least offset + 8 bytes.
  uint64_t address = reinterpret_cast<uintptr_t>(pointer);
  std::memcpy(block->data() + offset, &address, sizeof(address));
}

}  // namespace

void ServiceProtocols::Install(Platform& platform) {
  const PlatformProtocolsSpec& spec = platform.board().protocols;
  DxeEnvironment& dxe = platform.dxe();
  // Each object is stored in a member before its interface is published, so it lives on after
  // Install returns.
  if (spec.root_bridge_io) {
    root_bridge_io = std::make_unique<RootBridgeIo>(dxe, platform.machine());
    dxe.InstallProtocol(kEfiPciRootBridgeIoProtocolGuid, root_bridge_io->interface());
  }
  if (spec.cpu_arch) {
    cpu_arch = std::make_unique<CpuArchProtocol>(dxe);
    dxe.InstallProtocol(kEfiCpuArchProtocolGuid, cpu_arch->interface());
  }
  if (spec.pcd_oem_table_id) {
    pcd = std::make_unique<PcdProtocol>(dxe, *spec.pcd_oem_table_id);
    dxe.InstallProtocol(kPcdProtocolGuid, pcd->interface());
  }
}

void ServiceProtocols::RunBoardLegacyRegionCalls(Platform& platform) {
  for (const LegacyRegionCallSpec& call : platform.board().legacy_region_calls) {
    // Results are appended, so running this twice would repeat the calls and add a second set of
    // results.
    legacy_region_calls.push_back(CallLegacyRegion(platform, call));
  }
}

std::array<uint8_t, 7> ReadPamRegisters(Machine& machine) {
  std::array<uint8_t, 7> pam{};
  for (uint32_t i = 0; i < kHostBridgePamCount; ++i) {
    // Goes through the machine's configuration read, one byte at a time, so it shows current
    // values and not the board's initial ones.
    pam[i] = static_cast<uint8_t>(machine.ConfigRead({0, 0, 0}, kHostBridgePam0 + i, 1));
  }
  return pam;
}

LegacyRegionCallResult CallLegacyRegion(Platform& platform, const LegacyRegionCallSpec& call) {
  LegacyRegionCallResult result;
  result.call = call;
  auto* protocol = static_cast<EFI_LEGACY_REGION2_PROTOCOL*>(
      platform.dxe().FindProtocol(kEfiLegacyRegion2ProtocolGuid));
  result.protocol_found = protocol != nullptr;
  // A missing protocol is reported as a result of its own, not as a failure of the run.
  if (protocol == nullptr) {
    result.status = EFI_NOT_FOUND;
    result.pam_after = ReadPamRegisters(platform.machine());
    return result;
  }
  CpuArchProtocol* cpu = ServiceProtocolsOf(platform).cpu_arch.get();
  // Marks where this call's entries begin in the shared log, so attribute changes from earlier
  // calls or from the driver's start are left out.
  size_t attributes_before = cpu == nullptr ? 0 : cpu->calls().size();
  // A value the service never reports, so an unwritten granularity shows.
  constexpr uint32_t kUnwritten = 0xFFFFFFFF;
  UINT32 granularity = kUnwritten;
  // Decode takes the flag by address, hence a local BOOLEAN; the other services have no such
  // argument.
  BOOLEAN on = call.on ? TRUE : FALSE;
  if (call.service == "Decode") {
    result.status = protocol->Decode(protocol, call.start, call.length, &granularity, &on);
  } else if (call.service == "Lock") {
    result.status = protocol->Lock(protocol, call.start, call.length, &granularity);
  } else if (call.service == "BootLock") {
    result.status = protocol->BootLock(protocol, call.start, call.length, &granularity);
  } else {
    result.status = protocol->UnLock(protocol, call.start, call.length, &granularity);
  }
  // The optional stays empty if the service left the marker untouched, which keeps "not reported"
  // apart from a reported zero.
  if (granularity != kUnwritten) {
    result.granularity = granularity;
  }
  result.pam_after = ReadPamRegisters(platform.machine());
  if (cpu != nullptr) {
    // Taken from the log only after the service returned; the slice is empty when it made no
    // attribute calls.
    result.attributes.assign(cpu->calls().begin() + static_cast<long>(attributes_before),
                             cpu->calls().end());
  }
  return result;
}

std::optional<PolicyBlock> SaMiscConfigPolicyBlock(const Board& board, DxeEnvironment& dxe) {
  const SaMiscConfigSpec& spec = board.policy.misc;
  // An absent section yields no block at all, and nothing is allocated from the pool.
  if (!spec.present) {
    return std::nullopt;
  }
  // Starts as all zero bytes, so every field not stored below reads as zero.
  PolicyBlock block{SaMiscConfig::kGuid, std::vector<uint8_t>(SaMiscConfig::kSize, 0)};
  // The block holds addresses, not the ranges themselves, so copying its bytes elsewhere still
  // leaves both pointers aimed at the same pool allocations.
  StorePointer(&block.bytes, SaMiscConfig::kRmrr1Range, RangeInArena(dxe, spec.rmrr_usb));
  StorePointer(&block.bytes, SaMiscConfig::kRmrr3Range, RangeInArena(dxe, spec.rmrr_other));
  std::memcpy(block.bytes.data() + SaMiscConfig::kDiscretePlatformConfig, &spec.field_30,
              sizeof(spec.field_30));
  return block;
}

}  // namespace sim
