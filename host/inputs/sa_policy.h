// The SaPolicy interface: a configuration-block table (its header, then the blocks back to back),
// built from a board's policy with one builder per block (config_blocks.h).
#pragma once

#include <cstdint>
#include <vector>

#include "driver/platform/uefi_base.h"
#include "host/board/board.h"
#include "host/firmware/dxe.h"

namespace sim {

// Appends blocks to a table image and fills the table's and each block's header.
class ConfigBlockTableBuilder {
 public:
  ConfigBlockTableBuilder();
  // block is the whole block; its header (type, size, GUID) is filled here.
  void AddBlock(const EFI_GUID& guid, std::vector<uint8_t> block);
  // The table with TableSize and NumberOfBlocks set.
  std::vector<uint8_t> Finish() const;

 private:
  std::vector<uint8_t> bytes_;
  uint16_t count_ = 0;
};

// The table of the board's policy: GraphicsConfig, PcieConfig, SaMiscConfig and
// SwitchableGraphicsConfig, those the board has, in that order. Memory the blocks point to is
// placed in platform pool memory of dxe.
std::vector<uint8_t> BuildSaPolicyTable(const PolicySpec& policy, DxeEnvironment& dxe);

}  // namespace sim
