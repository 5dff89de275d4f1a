/*
 * Translates between register offsets and names in both directions, using constant tables of
 * offset, width and name. A table with its base forms a scope: ConfigScopes picks the scopes of
 * one function from its location and configuration bytes, and SpaceScope picks the single table of
 * another space. FindIn then searches by offset and FindNamed by name, and both take the first
 * match, so scope order is priority. A lookup by offset always yields a register, unnamed if need
 * be, while a lookup by name can fail. Nothing is cached, so results follow the bytes passed in.
 */
#include "host/machine/register_names.h"

#include <cstdio>
#include <vector>

#include "driver/platform/chipset_regs.h"
#include "driver/platform/pci_regs.h"
#include "driver/platform/sa_regs.h"
#include "host/machine/pcie_topology.h"
#include "host/machine/register_models.h"

namespace sim {

namespace {

struct Entry {
  uint32_t offset;  // from the start of the scope (the capability, for capability scopes)
  int width;
  const char* name;
};

// Registers of every header layout.
const Entry kCommonHeader[] = {
    {kPciVendorId, 2, "vendor_id"},
    {kPciDeviceId, 2, "device_id"},
    {kPciCommand, 2, "command"},
    {kPciStatus, 2, "status"},
    {kPciRevisionId, 1, "revision_id"},
    {kPciCacheLineSize, 1, "cache_line_size"},
    {kPciLatencyTimer, 1, "latency_timer"},
    {kPciHeaderType, 1, "header_type"},
    {kPciBist, 1, "bist"},
    {kPciCapabilityPointer, 1, "capabilities_pointer"},
    {kPciInterruptLine, 1, "interrupt_line"},
    {kPciInterruptPin, 1, "interrupt_pin"},
};

// Type 0 (device) header.
const Entry kDeviceHeader[] = {
    {PciBaseAddress(0), 4, "bar0"},
    {PciBaseAddress(1), 4, "bar1"},
    {PciBaseAddress(2), 4, "bar2"},
    {PciBaseAddress(3), 4, "bar3"},
    {PciBaseAddress(4), 4, "bar4"},
    {PciBaseAddress(5), 4, "bar5"},
    {kPciSubsystemVendorId, 2, "subsystem_vendor_id"},
    {kPciSubsystemId, 2, "subsystem_id"},
    {kPciExpansionRom, 4, "expansion_rom"},
};

// Type 1 (bridge) header.
const Entry kBridgeHeader[] = {
    {PciBaseAddress(0), 4, "bar0"},
    {PciBaseAddress(1), 4, "bar1"},
    {kPciBridgeBusNumbers, 4, "bus_numbers"},
    {kPciBridgeIoBaseLimit, 2, "io_base_limit"},
    {kPciBridgeSecondaryStatus, 2, "secondary_status"},
    {kPciBridgeMemoryBaseLimit, 4, "memory_base_limit"},
    {kPciBridgePrefetchableBaseLimit, 4, "prefetchable_base_limit"},
    {kPciBridgePrefetchableBaseUpper, 4, "prefetchable_base_upper"},
    {kPciBridgePrefetchableLimitUpper, 4, "prefetchable_limit_upper"},
    {kPciBridgeIoBaseLimitUpper, 4, "io_base_limit_upper"},
    {kPciBridgeExpansionRom, 4, "expansion_rom"},
    {kPciBridgeControl, 2, "bridge_control"},
};

// Host bridge (0/0/0).
const Entry kHostBridge[] = {
    {kHostBridgeMchBar, 4, "mchbar"},
    {kHostBridgeMchBarHigh, 4, "mchbar_high"},
    {kHostBridgeGraphicsControl, 2, "graphics_control"},
    {kHostBridgeDeviceEnable, 4, "device_enable"},
    {kHostBridgePciExBar, 4, "pciexbar"},
    {kHostBridgePciExBarHigh, 4, "pciexbar_high"},
    {kHostBridgePam0 + 0, 1, "pam0"},
    {kHostBridgePam0 + 1, 1, "pam1"},
    {kHostBridgePam0 + 2, 1, "pam2"},
    {kHostBridgePam0 + 3, 1, "pam3"},
    {kHostBridgePam0 + 4, 1, "pam4"},
    {kHostBridgePam0 + 5, 1, "pam5"},
    {kHostBridgePam0 + 6, 1, "pam6"},
    {kHostBridgeLock, 1, "lock"},
    {kHostBridgeRemapBase, 4, "remap_base"},
    {kHostBridgeRemapBaseHigh, 4, "remap_base_high"},
    {kHostBridgeRemapLimit, 4, "remap_limit"},
    {kHostBridgeRemapLimitHigh, 4, "remap_limit_high"},
    {kHostBridgeTom, 4, "tom"},
    {kHostBridgeTomHigh, 4, "tom_high"},
    {kHostBridgeTsegBase, 4, "tseg_base"},
    {kHostBridgeTolud, 4, "tolud"},
    {kHostBridgeCapabilitiesA, 4, "capabilities_a"},
};

// Integrated graphics device (0/2/0).
const Entry kIgd[] = {
    {kIgdSwsci, 4, "swsci"},
    {kIgdOpRegionAddress, 4, "opregion_address"},
};

// PCI Express capability (capability ID 0x10), from the capability's offset.
const Entry kPciExpressCapability[] = {
    {0x02, 2, "pcie_capabilities"},     {0x04, 4, "device_capabilities"},
    {0x08, 2, "device_control"},        {0x0A, 2, "device_status"},
    {0x0C, 4, "link_capabilities"},     {0x10, 2, "link_control"},
    {0x12, 2, "link_status"},           {0x14, 4, "slot_capabilities"},
    {0x18, 2, "slot_control"},          {0x1A, 2, "slot_status"},
    {0x1C, 2, "root_control"},          {0x20, 4, "root_status"},
    {0x24, 4, "device_capabilities_2"}, {0x28, 2, "device_control_2"},
    {0x30, 2, "link_control_2"},
};

// Latency tolerance reporting extended capability (ID 0x0018), from its header.
const Entry kLtrCapability[] = {
    {0x04, 2, "ltr_max_snoop_latency"},
    {0x06, 2, "ltr_max_no_snoop_latency"},
};

const Entry kMchBar[] = {
    {kMchBarPackageCStateConfig, 1, "package_cstate_config"},
    {kMchBarInterChannelDecode, 4, "inter_channel_decode"},
    {kMchBarIntraChannelDecode0, 4, "intra_channel_decode_0"},
    {kMchBarIntraChannelDecode1, 4, "intra_channel_decode_1"},
    {kMchBarDimmDecode0, 4, "dimm_decode_0"},
    {kMchBarDimmDecode1, 4, "dimm_decode_1"},
    {kMchBarChannelHash, 4, "channel_hash"},
    {kMchBarGfxDmaRemapBase, 4, "gfx_dma_remap_base"},
    {kMchBarDefaultDmaRemapBase, 4, "default_dma_remap_base"},
    {kMchBarHostLatency, 4, "host_latency"},
};

const Entry kIoApic[] = {
    {kIoApicIdRegisterIndex, 4, "ioapic_id"},
};

const Entry kIoPorts[] = {
    {kPciConfigAddressPort, 4, "config_address"},
};

const Entry kMsrs[] = {
    {kMsrPkgCstConfigControl, 8, "pkg_cst_config_control"},
};

// A table placed at a base: a register's real offset is the base plus its entry's offset. The
// pointer is borrowed, so the entries must outlive the scope, as the constant tables above do.
struct Scope {
  const Entry* entries;
  size_t count;
  uint32_t base;
};

// Taking the table as an array reference lets the compiler deduce N, so a row added to a table is
// counted without further edits.
template <size_t N>
Scope MakeScope(const Entry (&entries)[N], uint32_t base = 0) {
  return Scope{entries, N, base};
}

// Assembles a little-endian value: bytes 34 12 with width 2 give 0x1234. Bytes past the end of the
// space count as 0. Width must not exceed 4, the size of the result.
uint32_t Read(const std::array<uint8_t, kConfigSpaceSize>& config, uint32_t offset, int width) {
  uint32_t value = 0;
  for (int i = 0; i < width && offset + i < kConfigSpaceSize; ++i) {
    value |= static_cast<uint32_t>(config[offset + i]) << (8 * i);
  }
  return value;
}

// The name scopes that apply to this function, most specific first.
std::vector<Scope> ConfigScopes(PciLocation location,
                                const std::array<uint8_t, kConfigSpaceSize>& config) {
  std::vector<Scope> scopes;
  if (location == PciLocation{0, 0, 0}) {
    scopes.push_back(MakeScope(kHostBridge));
  }
  if (location == PciLocation{0, 2, 0}) {
    scopes.push_back(MakeScope(kIgd));
  }
  // Both finders return 0 when the function lacks the capability, which skips the scope; 0 cannot
  // be a real position because the header lies there.
  if (uint32_t at = FindCapabilityIn(config, kPciCapabilityIdPciExpress)) {
    scopes.push_back(MakeScope(kPciExpressCapability, at));
  }
  if (uint32_t at = FindExtendedCapabilityIn(config, kPciExtCapIdLtr)) {
    scopes.push_back(MakeScope(kLtrCapability, at));
  }
  // Just one of the two layout tables is added, because they give the same bytes different
  // meanings: 0x18 is bar2 in one and bus_numbers in the other. Any layout that is not a bridge's
  // is taken as a device's.
  bool bridge =
      (Read(config, kPciHeaderType, 1) & kPciHeaderTypeLayoutMask) == kPciHeaderTypeBridge;
  scopes.push_back(bridge ? MakeScope(kBridgeHeader) : MakeScope(kDeviceHeader));
  scopes.push_back(MakeScope(kCommonHeader));
  return scopes;
}

Scope SpaceScope(RegisterSpace space) {
  switch (space) {
    case RegisterSpace::kMchBar:
      return MakeScope(kMchBar);
    case RegisterSpace::kIoApic:
      return MakeScope(kIoApic);
    case RegisterSpace::kIoPort:
      return MakeScope(kIoPorts);
    case RegisterSpace::kMsr:
      return MakeScope(kMsrs);
    case RegisterSpace::kConfig:
    case RegisterSpace::kPrivate:
      break;
  }
  // Configuration registers need a location and bytes, which ConfigScopes takes, and private
  // registers have no names, so both get an empty scope. Its count of 0 keeps the search loops
  // from touching the null pointer.
  return Scope{nullptr, 0, 0};
}

// Width of an unnamed register of each space; configuration space and the blocks fall back to
// the aligned dword.
int DefaultWidth(RegisterSpace space) {
  return space == RegisterSpace::kMsr ? 8 : 4;
}

// Byte offsets round down to their dword, so 0x5A becomes 0x58. I/O APIC indices, ports and MSR
// numbers are returned unchanged, since rounding an index would give the number of another
// register.
uint64_t DefaultOffset(RegisterSpace space, uint64_t offset) {
  bool byte_addressed = space == RegisterSpace::kConfig || space == RegisterSpace::kMchBar ||
                        space == RegisterSpace::kPrivate;
  return byte_addressed ? offset & ~3ULL : offset;
}

// Finds the entry whose range contains the offset and reports where that register starts, not the
// offset asked for. With the PCI Express capability at 0xA0, byte 0xB3 lies in link_status (0xA0 +
// 0x12, width 2), so out gets offset 0xB2 and width 2. On a miss out is untouched and the caller
// fills in the default; space and function are the caller's to set.
bool FindIn(const std::vector<Scope>& scopes, uint64_t offset, NamedRegister* out) {
  for (const Scope& scope : scopes) {
    for (size_t i = 0; i < scope.count; ++i) {
      const Entry& entry = scope.entries[i];
      uint64_t start = scope.base + entry.offset;
      if (offset >= start && offset < start + entry.width) {
        out->id.offset = start;
        out->id.width = entry.width;
        out->name = entry.name;
        return true;
      }
    }
  }
  return false;
}

// The reverse search, by exact, case-sensitive name. The base is added back, so link_control in a
// capability at 0xA0 gives 0xB0. The name expansion_rom stands in both layout tables at different
// offsets, which is unambiguous only because ConfigScopes adds one of them.
bool FindNamed(const std::vector<Scope>& scopes, const std::string& name, RegisterId* out) {
  for (const Scope& scope : scopes) {
    for (size_t i = 0; i < scope.count; ++i) {
      if (name == scope.entries[i].name) {
        out->offset = scope.base + scope.entries[i].offset;
        out->width = scope.entries[i].width;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

NamedRegister ConfigRegisterAt(PciLocation location,
                               const std::array<uint8_t, kConfigSpaceSize>& config,
                               uint32_t offset) {
  NamedRegister named;
  named.id.space = RegisterSpace::kConfig;
  named.id.function = location;
  // On a root port with its PCI Express capability at 0xA0, byte 0xBE is in no entry and becomes
  // the unnamed dword at 0xBC.
  if (!FindIn(ConfigScopes(location, config), offset, &named)) {
    named.id.offset = DefaultOffset(RegisterSpace::kConfig, offset);
    named.id.width = DefaultWidth(RegisterSpace::kConfig);
  }
  return named;
}

NamedRegister RegisterAt(RegisterSpace space, uint64_t offset) {
  NamedRegister named;
  named.id.space = space;
  if (!FindIn({SpaceScope(space)}, offset, &named)) {
    named.id.offset = DefaultOffset(space, offset);
    named.id.width = DefaultWidth(space);
  }
  return named;
}

bool FindConfigRegister(PciLocation location, const std::array<uint8_t, kConfigSpaceSize>& config,
                        const std::string& name, RegisterId* out) {
  // Space and function are written before the search, so out changes even when the result is
  // false; offset and width are set only on success.
  out->space = RegisterSpace::kConfig;
  out->function = location;
  return FindNamed(ConfigScopes(location, config), name, out);
}

bool FindRegister(RegisterSpace space, const std::string& name, RegisterId* out) {
  out->space = space;
  return FindNamed({SpaceScope(space)}, name, out);
}

bool IsRegisterName(RegisterSpace space, const std::string& name) {
  RegisterId id;
  if (space != RegisterSpace::kConfig) {
    return FindRegister(space, name, &id);
  }
  // No function is known here, so both header layouts and the capabilities are searched with bases
  // of 0, and the id found is discarded. A true result does not promise that a given function has
  // the register: bus_numbers is accepted, yet FindConfigRegister fails for it on an endpoint. A
  // new configuration table must be added here as well as in ConfigScopes, or its names are
  // rejected.
  std::vector<Scope> every = {MakeScope(kCommonHeader), MakeScope(kDeviceHeader),
                              MakeScope(kBridgeHeader), MakeScope(kHostBridge),
                              MakeScope(kIgd),          MakeScope(kPciExpressCapability),
                              MakeScope(kLtrCapability)};
  return FindNamed(every, name, &id);
}

std::string DescribeRegister(const NamedRegister& named) {
  // The longest text, "index 0x" with 16 hex digits, takes 25 bytes with its terminator. The
  // buffer has no initial value, so each space needs a case below.
  char where[48];
  switch (named.id.space) {
    case RegisterSpace::kConfig:
    case RegisterSpace::kMchBar:
    case RegisterSpace::kPrivate:
      std::snprintf(where, sizeof(where), "0x%02llX",
                    static_cast<unsigned long long>(named.id.offset));
      break;
    case RegisterSpace::kIoApic:
      std::snprintf(where, sizeof(where), "index 0x%02llX",
                    static_cast<unsigned long long>(named.id.offset));
      break;
    case RegisterSpace::kIoPort:
      std::snprintf(where, sizeof(where), "port 0x%04llX",
                    static_cast<unsigned long long>(named.id.offset));
      break;
    case RegisterSpace::kMsr:
      std::snprintf(where, sizeof(where), "MSR 0x%llX",
                    static_cast<unsigned long long>(named.id.offset));
      break;
  }
  if (named.name.empty()) {
    // The other spaces' texts already say what the number is, so only a bare offset gets the word
    // in front: port 0x80 stays "port 0x0080".
    bool offset_only = named.id.space == RegisterSpace::kConfig ||
                       named.id.space == RegisterSpace::kMchBar ||
                       named.id.space == RegisterSpace::kPrivate;
    return offset_only ? std::string("register ") + where : std::string(where);
  }
  return named.name + " (" + where + ")";
}

const char* RegisterSpaceName(RegisterSpace space) {
  switch (space) {
    case RegisterSpace::kConfig:
      return "config";
    case RegisterSpace::kMchBar:
      return "mchbar";
    case RegisterSpace::kPrivate:
      return "private";
    case RegisterSpace::kIoApic:
      return "ioapic";
    case RegisterSpace::kIoPort:
      return "io";
    case RegisterSpace::kMsr:
      return "msr";
  }
  // Reached only by a value outside the enumeration, as each enumerator returns above.
  return "?";
}

}  // namespace sim
