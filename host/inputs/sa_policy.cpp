/*
 * Builds the policy table as one growing byte image. The header area is reserved first, blocks are
 * appended behind it, and the header is filled in last, when the total size and the block count
 * are known. BuildSaPolicyTable drives this, taking each block the policy has from its own builder
 * function.
 */
#include "host/inputs/sa_policy.h"

#include <cstring>

#include "host/inputs/config_blocks.h"
#include "host/inputs/input_layouts.h"
#include "host/inputs/little_endian.h"

namespace sim {

using layout::ConfigBlockHeader;
using layout::ConfigBlockTable;
using layout::Hob;

// Reserves a zeroed header, so that the first block lands at kFirstBlock.
ConfigBlockTableBuilder::ConfigBlockTableBuilder() : bytes_(ConfigBlockTable::kFirstBlock, 0) {}

void ConfigBlockTableBuilder::AddBlock(const EFI_GUID& guid, std::vector<uint8_t> block) {
  // A block header has the GUID-HOB layout: type, size, then the GUID.
  PutLe16(block.data(), Hob::kType, Hob::kTypeGuidExtension);
  // The field has 16 bits, so a block must stay below 64 KB.
  PutLe16(block.data(), ConfigBlockHeader::kBlockSize, static_cast<uint16_t>(block.size()));
  std::memcpy(block.data() + ConfigBlockHeader::kBlockGuid, &guid, sizeof(guid));
  bytes_.insert(bytes_.end(), block.begin(), block.end());
  ++count_;
}

// Fills in a copy, so bytes_ keeps its blank header and more blocks may follow a call.
std::vector<uint8_t> ConfigBlockTableBuilder::Finish() const {
  std::vector<uint8_t> table = bytes_;
  PutLe16(table.data(), ConfigBlockTable::kTableSize, static_cast<uint16_t>(table.size()));
  PutLe16(table.data(), ConfigBlockTable::kNumberOfBlocks, count_);
  return table;
}

std::vector<uint8_t> BuildSaPolicyTable(const PolicySpec& policy, DxeEnvironment& dxe) {
  ConfigBlockTableBuilder table;
  if (policy.graphics.present) {
    table.AddBlock(layout::GraphicsConfig::kGuid, GraphicsConfigBlock(policy.graphics, dxe));
  }
  if (policy.pcie.present) {
    table.AddBlock(layout::PcieConfig::kGuid, PcieConfigBlock(policy.pcie, dxe));
  }
  if (policy.misc.present) {
    table.AddBlock(layout::SaMiscConfig::kGuid, SaMiscConfigBlock(policy.misc, dxe));
  }
  if (policy.switchable_graphics.present) {
    table.AddBlock(layout::SwitchableGraphicsConfig::kGuid,
                   SwitchableGraphicsConfigBlock(policy.switchable_graphics));
  }
  return table.Finish();
}

}  // namespace sim
