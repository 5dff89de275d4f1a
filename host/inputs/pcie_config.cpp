// The PcieConfig block and the ASPM and LTR override tables its pointers name.
#include "host/inputs/config_blocks.h"
#include "host/inputs/input_layouts.h"
#include "host/inputs/little_endian.h"
#include "host/inputs/pool_copy.h"

namespace sim {

namespace {

using layout::PcieConfig;

// Override-table entries; each table ends with an entry whose VendorId is 0xFFFF.
constexpr size_t kAspmOverrideEntrySize = 8;
constexpr size_t kLtrOverrideEntrySize = 12;
constexpr uint16_t kTableEndVendorId = 0xFFFF;

void PutAspmOverride(const AspmOverrideSpec& entry, uint8_t* out) {
  PutLe16(out, 0, entry.vendor_id);
  PutLe16(out, 2, entry.device_id);
  PutLe8(out, 4, entry.revision_id);
  PutLe8(out, 6, entry.aspm_mask);
}

void PutLtrOverride(const LtrOverrideSpec& entry, uint8_t* out) {
  PutLe16(out, 0, entry.vendor_id);
  PutLe16(out, 2, entry.device_id);
  PutLe16(out, 4, entry.snoop_latency);
  PutLe16(out, 6, entry.non_snoop_latency);
  PutLe8(out, 8, entry.revision_id);
}

// The table in platform memory, as an address for the block; 0 when the board has none.
template <typename Entry>
uint64_t OverrideTable(const std::optional<std::vector<Entry>>& entries, size_t entry_size,
                       void (*put)(const Entry&, uint8_t*), DxeEnvironment& dxe) {
  if (!entries) {
    return 0;
  }
  std::vector<uint8_t> bytes((entries->size() + 1) * entry_size, 0);
  for (size_t i = 0; i < entries->size(); ++i) {
    put((*entries)[i], &bytes[i * entry_size]);
  }
  PutLe16(bytes.data(), entries->size() * entry_size, kTableEndVendorId);
  return reinterpret_cast<uintptr_t>(CopyToPlatformPool(dxe, bytes));
}

}  // namespace

std::vector<uint8_t> PcieConfigBlock(const PcieConfigSpec& spec, DxeEnvironment& dxe) {
  std::vector<uint8_t> block(PcieConfig::kSize, 0);
  uint8_t* bytes = block.data();
  for (size_t i = 0; i < 3; ++i) {
    PutLe8(bytes, PcieConfig::kAspmMode + i, spec.aspm_mode[i]);
    PutLe8(bytes, PcieConfig::kAspmL0s + i, spec.aspm_l0s[i]);
    const PegPowerMgmtSpec& power = spec.peg_power_mgmt[i];
    size_t record = PcieConfig::kPegPowerMgmt + i * PcieConfig::kPegPowerMgmtSize;
    PutLe16(bytes, record + PcieConfig::kSnoopLatency, power.snoop_latency);
    PutLe16(bytes, record + PcieConfig::kNonSnoopLatency, power.non_snoop_latency);
    PutLe8(bytes, record + PcieConfig::kObffEnable, power.obff_enable);
    PutLe8(bytes, record + PcieConfig::kLtrEnable, power.ltr_enable);
  }
  PutLe64(bytes, PcieConfig::kAspmOverrideTable,
          OverrideTable(spec.aspm_override, kAspmOverrideEntrySize, PutAspmOverride, dxe));
  PutLe64(bytes, PcieConfig::kLtrOverrideTable,
          OverrideTable(spec.ltr_override, kLtrOverrideEntrySize, PutLtrOverride, dxe));
  return block;
}

}  // namespace sim
