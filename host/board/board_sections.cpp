#include "host/board/board_sections.h"

#include "host/board/board_dmar.h"
#include "host/board/board_firmware.h"

namespace sim {

void ReadPolicySections(FieldReader& policy, Board* board) {
  ReadSaMiscConfigSection(policy, board);
  (void)policy;
  (void)board;
}

void ReadHobSections(FieldReader& hob, Board* board) {
  ReadIoApicHpetHobSection(hob, board);
  (void)hob;
  (void)board;
}

void ReadBoardSections(FieldReader& root, Board* board) {
  ParseFirmwareVolumes(root, board);
  ReadLegacyRegionCallSections(root, board);
  (void)root;
  (void)board;
}

}  // namespace sim
