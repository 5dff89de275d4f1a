#include "host/board/board_sections.h"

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
}

}  // namespace sim
