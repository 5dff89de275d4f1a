#include "host/board/board_sections.h"

#include "host/board/board_firmware.h"

namespace sim {

void ReadPolicySections(FieldReader& policy, Board* board) {
  (void)policy;
  (void)board;
}

void ReadHobSections(FieldReader& hob, Board* board) {
  (void)hob;
  (void)board;
}

void ReadBoardSections(FieldReader& root, Board* board) {
  ParseFirmwareVolumes(root, board);
  (void)root;
  (void)board;
}

}  // namespace sim
