#include "host/board/board_sections.h"

#include "driver/platform/sa_regs.h"
#include "host/board/board_dmar.h"
#include "host/board/board_firmware.h"
#include "host/board/board_s3.h"
#include "host/board/memory_board.h"

namespace sim {

void ReadPolicySections(FieldReader& policy, Board* board) {
  ReadSaMiscConfigSection(policy, board);
}

void ReadHobSections(FieldReader& hob, Board* board) {
  ReadIoApicHpetHobSection(hob, board);
}

void ReadBoardSections(FieldReader& root, Board* board) {
  ParseFirmwareVolumes(root, board);
  ReadLegacyRegionCallSections(root, board);
  ReadS3Section(root, board);
  // TOLUD has one source, host-bridge register 0xBC: a [memory] table that names it sets the
  // register's address bits.
  board->memory.tolud = board->host_bridge.tolud & kHostBridgeToludAddressMask;
  FieldReader memory = root.Table("memory");
  ParseMemoryConfig(memory, &board->memory);
  board->host_bridge.tolud = (board->host_bridge.tolud & ~kHostBridgeToludAddressMask) |
                             (board->memory.tolud & kHostBridgeToludAddressMask);
}

}  // namespace sim
