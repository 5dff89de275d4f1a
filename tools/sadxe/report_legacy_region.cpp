// Report section of the legacy region: the PAM state of the 16 segments, the cache attributes
// the driver asked for, and the board's Legacy Region 2 calls with their results.
#include <array>
#include <string>

#include "driver/legacy_region/legacy_region.h"
#include "host/board/board_firmware.h"
#include "host/boot/legacy_region_calls.h"
#include "host/machine/register_models.h"
#include "tools/sadxe/report.h"

namespace sadxe {

namespace {

constexpr int kSegmentCount = kPamSegmentCount;
// Segments 0..11 share registers 0x81..0x86 in pairs; 12..15 share bits 5:4 of 0x80.
constexpr int kFirstSharedSegment = 12;

// Read and write enables of one segment: the even segment of a register uses bits 1:0, the odd
// one bits 5:4; the four segments from 0xF0000 share bits 5:4 of register 0x80.
struct SegmentState {
  // The register's config address, 0x80 to 0x86, not its index in the array; the shift is the
  // lowest bit of the segment's field.
  uint32_t reg;
  int shift;
  bool read;
  bool write;
};

// Segment 5 lands in register 0x80 + 1 + 2 = 0x83 with shift 4, and segment 4 in the same register
// with shift 0. If that register holds 0x31, segment 5 has both enables set and segment 4 only the
// read enable.
SegmentState Segment(const std::array<uint8_t, 7>& pam, int index) {
  SegmentState s;
  if (index >= kFirstSharedSegment) {
    s.reg = kHostBridgePam0;
    s.shift = 4;
  } else {
    s.reg = kHostBridgePam0 + 1 + static_cast<uint32_t>(index / 2);
    s.shift = (index % 2) * 4;
  }
  // Bits of the neighbouring field may remain after the shift, so only bits 0 and 1 are tested.
  uint8_t field = static_cast<uint8_t>(pam[s.reg - kHostBridgePam0] >> s.shift);
  s.read = (field & 1) != 0;
  s.write = (field & 2) != 0;
  return s;
}

const char* SegmentText(const SegmentState& s) {
  // Both enables are tested first; otherwise a read/write segment would stop at the read test and
  // be called write-protected.
  if (s.read && s.write) {
    return "DRAM read/write";
  }
  if (s.read) {
    return "DRAM read-only (write-protected)";
  }
  if (s.write) {
    return "DRAM write-only";
  }
  return "PCI (not decoded to DRAM)";
}

// Matches whole values only, so a combination such as 0x1001 is printed as hex instead of being
// named after one of its bits.
std::string AttributeText(uint64_t attributes) {
  switch (attributes) {
    case 0x1:
      return "UC";
    case 0x4:
      return "WT";
    case 0x1000:
      return "WP";
    default:
      return Hex(attributes);
  }
}

// PAM registers 0x80..0x86 as hex strings.
nlohmann::json PamJson(const std::array<uint8_t, 7>& pam) {
  nlohmann::json json = nlohmann::json::array();
  for (uint8_t value : pam) {
    json.push_back(Hex(value, 2));
  }
  return json;
}

// The end is inclusive: base 0xC0000 with length 0x4000 gives 0xC0000..0xC3FFF. Length 0 has its
// own form because subtracting 1 would put the end before the base, or wrap around at base 0.
std::string RangeText(uint64_t base, uint64_t length) {
  if (length == 0) {
    return Hex(base, 5) + " (length 0)";
  }
  return Hex(base, 5) + ".." + Hex(base + length - 1, 5);
}

}  // namespace

// Joins three views: the registers as they stand now, the cache attribute calls recorded by the
// CPU protocol, and the recorded results of the board's own calls. It only reads them, so it has
// to run after the boot work it reports on.
ReportSection LegacyRegionSection(sim::Platform& platform) {
  ReportSection section;
  section.title = "Legacy region (PAM)";
  section.key = "legacy_region";
  nlohmann::ordered_json json;
  // Read once, so the register line and the segment lines come from the same snapshot.
  std::array<uint8_t, 7> pam = sim::ReadPamRegisters(platform.machine());
  std::string registers = "registers 0x80..0x86:";
  for (uint8_t value : pam) {
    registers += " " + Hex(value, 2);
  }
  section.lines.push_back(registers);
  json["pam_registers"] = PamJson(pam);
  nlohmann::json segments = nlohmann::json::array();
  for (int i = 0; i < kSegmentCount; ++i) {
    SegmentState s = Segment(pam, i);
    uint32_t start = kLegacyRegionStart + static_cast<uint32_t>(i) * kPamSegmentSize;
    // A shift of 4 gives "[5:4]", the two bits that hold the segment's enables.
    std::string bits = "[" + std::to_string(s.shift + 1) + ":" + std::to_string(s.shift) + "]";
    section.lines.push_back(RangeText(start, kPamSegmentSize) + "  " + Hex(s.reg, 2) + bits + "  " +
                            SegmentText(s));
    segments.push_back({{"start", Hex(start, 5)},
                        {"register", Hex(s.reg, 2)},
                        {"bits", bits},
                        {"read_dram", s.read},
                        {"write_dram", s.write}});
  }
  json["segments"] = segments;

  sim::LegacyRegionServices& services = sim::LegacyRegionServicesOf(platform);
  nlohmann::json attributes = nlohmann::json::array();
  // A missing protocol gets its own line, while a present one that was never called adds none; the
  // JSON array is empty in both cases.
  if (services.cpu_arch != nullptr) {
    for (const sim::MemoryAttributeCall& call : services.cpu_arch->calls()) {
      section.lines.push_back("SetMemoryAttributes " + RangeText(call.base, call.length) + " " +
                              AttributeText(call.attributes));
      attributes.push_back({{"base", Hex(call.base, 5)},
                            {"length", Hex(call.length)},
                            {"attributes", AttributeText(call.attributes)}});
    }
  } else {
    section.lines.push_back("no CPU architectural protocol: no cache attributes set");
  }
  json["memory_attribute_calls"] = attributes;

  nlohmann::json calls = nlohmann::json::array();
  // The "On" argument appears in the text only for Decode, but the JSON carries it for every
  // service, so its readers must check the service name first.
  for (const sim::LegacyRegionCallResult& r : services.legacy_region_calls) {
    std::string line = "board call " + r.call.service + "(" + Hex(r.call.start, 5) + ", " +
                       Hex(r.call.length) +
                       (r.call.service == "Decode" ? std::string(", On=") + (r.call.on ? "1" : "0")
                                                   : std::string()) +
                       ") -> " + sim::StatusName(r.status);
    // Granularity is optional: without a value the text leaves it out and the JSON has null, which
    // keeps it distinct from a reported 0.
    if (r.granularity) {
      line += ", granularity " + Hex(*r.granularity);
    }
    section.lines.push_back(line);
    calls.push_back({{"service", r.call.service},
                     {"start", Hex(r.call.start, 5)},
                     {"length", Hex(r.call.length)},
                     {"on", r.call.on},
                     {"status", sim::StatusName(r.status)},
                     {"granularity", r.granularity ? nlohmann::json(Hex(*r.granularity))
                                                   : nlohmann::json(nullptr)},
                     {"pam_after", PamJson(r.pam_after)}});
  }
  json["board_calls"] = calls;
  section.json = json;
  return section;
}

}  // namespace sadxe
