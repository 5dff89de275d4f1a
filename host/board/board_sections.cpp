#include "host/board/board_sections.h"

#include <algorithm>

#include "driver/platform/sa_regs.h"
#include "host/board/board_bus_check.h"
#include "host/board/board_dmar.h"
#include "host/board/board_firmware.h"
#include "host/board/board_legacy_region.h"
#include "host/board/board_s3.h"
#include "host/board/graphics_board.h"
#include "host/board/memory_board.h"
#include "host/board/pcie_board.h"
#include "host/machine/dram_layout.h"
#include "host/text/hex.h"

namespace sim {

void ReadPolicySections(FieldReader& policy, Board* board) {
  ReadSaMiscConfigSection(policy, board);
  ReadSwitchableGraphicsSection(policy, board);
}

void ReadHobSections(FieldReader& hob, Board* board) {
  ReadIoApicHpetHobSection(hob, board);
  ReadLegacyBootHobSection(hob, board);
}

namespace {

// The TSEG must leave DRAM below it: it lies under the graphics stolen memory, under TOLUD.
void CheckTsegFits(FieldReader host_bridge, const HostBridgeSpec& spec) {
  if (spec.tseg_mb == 0 || TsegBaseFor(spec.tolud, spec.graphics_control,
                                       static_cast<uint64_t>(spec.tseg_mb) << 20) != 0) {
    return;
  }
  host_bridge.errors()->Add(host_bridge.where("tseg_mb"),
                            "'host_bridge.tseg_mb' is " + std::to_string(spec.tseg_mb) +
                                " MB: with the graphics stolen memory it leaves no DRAM below "
                                "TOLUD");
}

// The firmware's own tables and the driver's allocations need DRAM below the graphics stolen
// memory and the TSEG, at least the 640 KB of low memory; a host bridge that leaves less cannot
// boot.
constexpr uint64_t kMinimumUsableDram = 0xA0000;

std::string UsableDramMessage(uint32_t tolud) {
  return "TOLUD " + Hex(tolud & kHostBridgeToludAddressMask) +
         " less the graphics stolen memory and the TSEG leaves less than the 640 KB of DRAM the "
         "firmware's allocations need";
}

// The DRAM below TOLUD, the graphics stolen memory and `tseg_bytes` of TSEG (0 when none).
uint64_t UsableDram(uint32_t tolud, uint16_t graphics_control, uint64_t tseg_bytes) {
  const uint64_t below = TsegBaseFor(tolud, graphics_control, tseg_bytes + 1);
  return below == 0 ? 0 : below + 1;
}

// [host_bridge]'s TOLUD, graphics control and TSEG (a TSEG that does not fit is reported apart).
void CheckUsableDram(FieldReader root, const HostBridgeSpec& spec) {
  const uint64_t tseg = static_cast<uint64_t>(spec.tseg_mb) << 20;
  if ((spec.tseg_mb != 0 && TsegBaseFor(spec.tolud, spec.graphics_control, tseg) == 0) ||
      UsableDram(spec.tolud, spec.graphics_control, tseg) >= kMinimumUsableDram) {
    return;
  }
  FieldReader host_bridge = root.Table("host_bridge");
  root.errors()->Add(host_bridge.has("tolud") ? host_bridge.where("tolud") : root.where(),
                     UsableDramMessage(spec.tolud));
}

uint32_t DumpDword(const PciDumpFunction& function, uint32_t offset) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < 4 && offset + i < function.bytes.size(); ++i) {
    value |= static_cast<uint32_t>(function.bytes[offset + i]) << (8 * i);
  }
  return value;
}

// A dumped host bridge replaces [host_bridge]: its own registers must leave DRAM to allocate.
void CheckDumpedUsableDram(FieldReader root, const Board& board) {
  for (const PciDumpFunction& function : board.pci_dump) {
    if (!(function.location == PciLocation{0, 0, 0})) {
      continue;
    }
    const uint32_t tolud = DumpDword(function, kHostBridgeTolud);
    const uint16_t graphics_control =
        static_cast<uint16_t>(DumpDword(function, kHostBridgeGraphicsControl));
    const uint32_t tseg_base =
        DumpDword(function, kHostBridgeTsegBase) & kHostBridgeTsegBaseAddressMask;
    const uint64_t below_stolen = UsableDram(tolud, graphics_control, 0);
    const uint64_t usable =
        tseg_base != 0 ? std::min<uint64_t>(tseg_base, below_stolen) : below_stolen;
    if (usable < kMinimumUsableDram) {
      root.errors()->AddInFile(board.pci_dump_file, function.line, 1,
                               "the dump's host bridge: " + UsableDramMessage(tolud));
    }
  }
}

}  // namespace

void ReadBoardSections(FieldReader& root, Board* board) {
  ParseFirmwareVolumes(root, board);
  ReadLegacyRegionCallSections(root, board);
  ReadPcieTopology(root, board);
  CheckPcieLocations(root, *board, root.has("host_bridge"));
  CheckBusNumbers(root, *board);
  ReadLegacyVideoRomSection(root, board);
  ReadS3Section(root, board);
  // TOLUD has one source, host-bridge register 0xBC: a [memory] table that names it sets the
  // register's address bits. A board that gives TOLUD nowhere keeps the population's own
  // default (2 GB), so that an absent field never means "no DRAM below 4 GB".
  FieldReader memory = root.Table("memory");
  if (root.Table("host_bridge").has("tolud") || memory.has("registers")) {
    board->memory.tolud = board->host_bridge.tolud & kHostBridgeToludAddressMask;
  }
  ParseMemoryConfig(memory, &board->memory);
  if (!board->memory.raw && (board->memory.tolud & kHostBridgeToludAddressMask) == 0) {
    root.errors()->Add(
        memory.has("tolud") ? memory.where("tolud") : root.Table("host_bridge").where("tolud"),
        "TOLUD is 0: the memory population needs DRAM below 4 GB (set host_bridge.tolud or "
        "memory.tolud)");
  }
  board->host_bridge.tolud = (board->host_bridge.tolud & ~kHostBridgeToludAddressMask) |
                             (board->memory.tolud & kHostBridgeToludAddressMask);
  CheckTsegFits(root.Table("host_bridge"), board->host_bridge);
  if (board->pci_dump.empty()) {
    CheckUsableDram(root, board->host_bridge);
  }
  CheckDumpedUsableDram(root, *board);
}

}  // namespace sim
