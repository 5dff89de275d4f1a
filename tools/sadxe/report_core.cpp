// Report sections of the driver core: installed protocols, the SaNvsArea, allocations and
// hardware accesses; the nvs.bin artifact.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "driver/core/driver_state.h"
#include "driver/core/sa_nvs_area.h"
#include "host/machine/access_cost.h"
#include "tools/sadxe/report.h"

namespace sadxe {

ReportSection ProtocolsSection(sim::Platform& platform) {
  // The JSON starts as an empty array, so a boot that installed nothing reports [] rather than
  // null, while the text shows "none".
  ReportSection section{
      "Protocols installed by the driver", "protocols", {}, nlohmann::json::array()};
  // Protocols the board's platform installed before the entry point are not the driver's.
  for (const sim::ProtocolRecord& record : platform.dxe().protocols()) {
    if (record.owner != sim::Owner::kDriver) {
      continue;
    }
    std::string name = sim::GuidName(record.guid);
    section.lines.push_back(name + "  (" + sim::GuidToString(record.guid) + ")");
    // No interface pointer: it is a host address that differs from run to run.
    section.json.push_back({{"name", name}, {"guid", sim::GuidToString(record.guid)}});
  }
  if (section.lines.empty()) {
    section.lines.push_back("none");
  }
  return section;
}

namespace {

// One entry of the area's field map: where a value sits and how wide it is. Offset and width are
// in bytes, and the name is the label the report prints.
struct NvsField {
  std::string name;
  size_t offset;
  size_t width;
};

// Takes the label, offset and width from the structure itself, so an entry follows a change of the
// layout without an edit here.
#define SA_NVS_FIELD(field)                                          \
  NvsField {                                                         \
#field, offsetof(SA_NVS_AREA, field), sizeof(SA_NVS_AREA::field) \
  }
// One member of one element of an array of structures: the array's offset, plus the index times
// the element size, plus the member's offset in the element. SgPort, 1, Enable is labelled
// "SgPort[1].Enable". The reference has to be removed because decltype of a subscript expression
// is a reference type, which offsetof does not accept.
#define SA_NVS_ELEMENT(field, index, member)                                             \
  NvsField {                                                                             \
#field "[" #index "]." #member,                                                      \
        offsetof(SA_NVS_AREA, field) + (index) * sizeof(SA_NVS_AREA::field[0]) +         \
            offsetof(std::remove_reference_t <decltype(SA_NVS_AREA::field[0])>, member), \
        sizeof(SA_NVS_AREA::field[0].member)                                             \
  }
// A whole array element shown as one value. ReadField loads it into 64 bits, so the element may be
// at most 8 bytes wide.
#define SA_NVS_ELEMENT_OF(field, index)                                                            \
  NvsField {                                                                                       \
#field "[" #index "]", offsetof(SA_NVS_AREA, field) + (index) * sizeof(SA_NVS_AREA::field[0]), \
        sizeof(SA_NVS_AREA::field[0])                                                              \
  }
// One byte of a byte array. The index is added unscaled and the width is fixed at 1, so this form
// fits only arrays whose elements are one byte.
#define SA_NVS_BYTE(field, index)                                    \
  NvsField {                                                         \
#field "[" #index "]", offsetof(SA_NVS_AREA, field) + (index), 1 \
  }

// The named part of the map. Its order does not affect the report, since NvsFieldsToShow sorts by
// offset. A field left out is not lost either: its non-zero bytes appear as separate "Reserved@"
// entries, without a name and without being joined into one value.
const NvsField kNvsFields[] = {
    SA_NVS_FIELD(IgdOpRegionAddress),
    SA_NVS_FIELD(GfxPowerConservation),
    SA_NVS_FIELD(IgdEnable),
    SA_NVS_FIELD(PanelType),
    SA_NVS_FIELD(AlsEnable),
    SA_NVS_FIELD(DisplayPipeCount),
    SA_NVS_FIELD(PanelScaling),
    SA_NVS_FIELD(IgdBootFlags),
    SA_NVS_FIELD(PackageCStateConfig),
    SA_NVS_FIELD(IgdDisplayChange),
    SA_NVS_FIELD(BrightnessPercentage),
    SA_NVS_FIELD(BacklightControlMode),
    SA_NVS_FIELD(IgdAcpiFlags),
    SA_NVS_FIELD(IgdAcpiStatus),
    SA_NVS_FIELD(SgMode),
    SA_NVS_ELEMENT(SgPort, 0, Enable),
    SA_NVS_ELEMENT(SgPort, 0, B1),
    SA_NVS_ELEMENT(SgPort, 0, D2),
    SA_NVS_ELEMENT(SgPort, 0, B6),
    SA_NVS_ELEMENT(SgPort, 0, B7),
    SA_NVS_ELEMENT(SgPort, 0, D8),
    SA_NVS_ELEMENT(SgPort, 0, BC),
    SA_NVS_ELEMENT(SgPort, 1, Enable),
    SA_NVS_ELEMENT(SgPort, 1, B1),
    SA_NVS_ELEMENT(SgPort, 1, D2),
    SA_NVS_ELEMENT(SgPort, 1, B6),
    SA_NVS_ELEMENT(SgPort, 1, B7),
    SA_NVS_ELEMENT(SgPort, 1, D8),
    SA_NVS_ELEMENT(SgPort, 1, BC),
    SA_NVS_ELEMENT(SgPort, 2, Enable),
    SA_NVS_ELEMENT(SgPort, 2, B1),
    SA_NVS_ELEMENT(SgPort, 2, D2),
    SA_NVS_ELEMENT(SgPort, 2, B6),
    SA_NVS_ELEMENT(SgPort, 2, B7),
    SA_NVS_ELEMENT(SgPort, 2, D8),
    SA_NVS_ELEMENT(SgPort, 2, BC),
    SA_NVS_FIELD(SgGpioSupport),
    SA_NVS_FIELD(SgSubsystemId),
    SA_NVS_FIELD(Peg0EndpointCapOffset),
    SA_NVS_FIELD(PciExpressBaseAddress),
    SA_NVS_ELEMENT(PegPowerMgmt, 0, LtrEnable),
    SA_NVS_ELEMENT(PegPowerMgmt, 0, ObffEnable),
    SA_NVS_ELEMENT(PegPowerMgmt, 1, LtrEnable),
    SA_NVS_ELEMENT(PegPowerMgmt, 1, ObffEnable),
    SA_NVS_ELEMENT(PegPowerMgmt, 2, LtrEnable),
    SA_NVS_ELEMENT(PegPowerMgmt, 2, ObffEnable),
    SA_NVS_FIELD(LtrMaxSnoopLatency),
    SA_NVS_FIELD(LtrMaxNoSnoopLatency),
    SA_NVS_BYTE(PegAcpiFlags, 0),
    SA_NVS_BYTE(PegAcpiFlags, 1),
    SA_NVS_BYTE(PegAcpiFlags, 2),
    SA_NVS_FIELD(PackageCStateLimit),
    SA_NVS_FIELD(PackageCStateDemotion),
    SA_NVS_FIELD(ProcessorSignature),
    SA_NVS_FIELD(Peg1EndpointCapOffset),
    SA_NVS_FIELD(Peg2EndpointCapOffset),
    SA_NVS_BYTE(PegSecondaryBus, 0),
    SA_NVS_BYTE(PegSecondaryBus, 1),
    SA_NVS_BYTE(PegSecondaryBus, 2),
    SA_NVS_ELEMENT_OF(SgPortDD, 0),
    SA_NVS_ELEMENT_OF(SgPortDD, 1),
    SA_NVS_ELEMENT_OF(SgPortDD, 2),
    SA_NVS_FIELD(DmaRemapDisable),
    SA_NVS_FIELD(DmaRemapBaseAddress1),
    SA_NVS_FIELD(DmaRemapBaseAddress2),
    SA_NVS_FIELD(IgdVendorId),
    SA_NVS_FIELD(SgRootPortNumber),
    SA_NVS_FIELD(SgRootPortConfigAddress),
    SA_NVS_FIELD(DiscreteOpRegionAddress),
    SA_NVS_BYTE(SgPortBH, 0),
    SA_NVS_BYTE(SgPortBH, 1),
    SA_NVS_BYTE(SgPortBH, 2),
};

// Reads a field as an unsigned number. The field must be at most 8 bytes wide, or the copy would
// run past the result.
uint64_t ReadField(const uint8_t* area, const NvsField& field) {
  uint64_t value = 0;
  // A byte copy works at any alignment. The result starts at zero, so on a little-endian host a
  // narrow field fills the low bytes and the rest stay clear: the bytes 34 12 read as 0x1234.
  std::memcpy(&value, area + field.offset, field.width);
  return value;
}

// The named fields, and a one-byte entry "Reserved@0xNNN" for every non-zero byte no named field
// covers, in offset order: the section shows every byte the driver set.
std::vector<NvsField> NvsFieldsToShow(const uint8_t* area) {
  // One flag per byte of the area, set when a named field spans that byte. Every entry of the map
  // must lie within kSaNvsAreaSize, because the fill below does not check it.
  std::vector<bool> covered(kSaNvsAreaSize, false);
  std::vector<NvsField> fields(std::begin(kNvsFields), std::end(kNvsFields));
  for (const NvsField& field : kNvsFields) {
    std::fill(covered.begin() + field.offset, covered.begin() + field.offset + field.width, true);
  }
  for (size_t offset = 0; offset < kSaNvsAreaSize; ++offset) {
    // If a named field covers 0x010 to 0x013 and the byte at 0x014 holds 5, that byte is added as
    // "Reserved@0x014" with a width of 1. A zero byte outside the named fields is left out.
    if (!covered[offset] && area[offset] != 0) {
      fields.push_back({"Reserved@" + Hex(offset, 3), offset, 1});
    }
  }
  // The reserved bytes were appended after the named fields; sorting puts them back between their
  // neighbours. Entries with the same offset keep the order of the map.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const NvsField& a, const NvsField& b) { return a.offset < b.offset; });
  return fields;
}

}  // namespace

// Reads the area straight from the driver's own state rather than through the platform, so it has
// to run while that state still points at the area.
ReportSection SaNvsSection(sim::Platform& platform) {
  (void)platform;
  ReportSection section{"SaNvsArea", "sa_nvs_area", {}, nlohmann::json::object()};
  // A null pointer means the driver did not create the area. The section then carries a warning
  // and a null address, and its JSON has no size or fields, so a reader must test the address
  // first.
  const SA_NVS_AREA* area = GetSaCoreState()->SaNvsAreaProtocol.Area;
  if (area == nullptr) {
    section.lines.push_back("not created");
    section.warnings.push_back("the SaNvsArea was not created");
    section.json["address"] = nullptr;
    return section;
  }
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(area);
  section.lines.push_back("at " + Hex(reinterpret_cast<uintptr_t>(area), 8) + ", " +
                          std::to_string(kSaNvsAreaSize) + " bytes; fields with a value:");
  section.json["address"] = Hex(reinterpret_cast<uintptr_t>(area), 8);
  section.json["size"] = kSaNvsAreaSize;
  nlohmann::json fields = nlohmann::json::array();
  for (const NvsField& field : NvsFieldsToShow(bytes)) {
    uint64_t value = ReadField(bytes, field);
    // Named fields are in the list whatever their value, so the zero ones are dropped here, from
    // the text and the JSON alike. A field missing from the report is therefore a field that reads
    // as zero.
    if (value == 0) {
      continue;
    }
    char line[128];
    // Two hex digits per byte keep the leading zeros, so the printed value shows the field's
    // width: a 2-byte field is padded to four digits.
    std::snprintf(line, sizeof(line), "%-30s @0x%03zX  %s", field.name.c_str(), field.offset,
                  Hex(value, static_cast<int>(field.width * 2)).c_str());
    section.lines.push_back(line);
    fields.push_back({{"name", field.name},
                      {"offset", Hex(field.offset, 3)},
                      {"width_bits", field.width * 8},
                      {"value", Hex(value, static_cast<int>(field.width * 2))}});
  }
  section.json["fields"] = fields;
  return section;
}

// Sums the driver's allocations by memory type, then lists the leaks and the refused calls. Each
// leak and each refused call also becomes a warning; the totals do not.
ReportSection AllocationsSection(sim::Platform& platform) {
  ReportSection section{
      "Allocations and boot-service use", "allocations", {}, nlohmann::json::object()};
  struct Totals {
    size_t count = 0;
    uint64_t bytes = 0;
    size_t live = 0;
  };
  std::map<std::string, Totals> by_type;
  for (const sim::AllocationRecord& record : platform.dxe().allocations()) {
    // Allocations made by other owners are skipped, so the totals describe the driver alone.
    if (record.owner != sim::Owner::kDriver) {
      continue;
    }
    // The first allocation of a type creates its entry with all totals at zero. The map is ordered
    // by type name, which keeps the report's order independent of the order of allocation.
    Totals& totals = by_type[MemoryTypeName(record.type)];
    ++totals.count;
    // Freed allocations stay in the count and the bytes; only the live total leaves them out.
    // Three allocations of 256 bytes with one freed give "3 allocation(s), 768 bytes, 2 still
    // allocated".
    totals.bytes += record.size;
    totals.live += record.freed ? 0 : 1;
  }
  nlohmann::json types = nlohmann::json::array();
  for (const auto& [name, totals] : by_type) {
    section.lines.push_back(name + ": " + std::to_string(totals.count) + " allocation(s), " +
                            std::to_string(totals.bytes) + " bytes, " +
                            std::to_string(totals.live) + " still allocated");
    types.push_back({{"type", name},
                     {"count", totals.count},
                     {"bytes", totals.bytes},
                     {"still_allocated", totals.live}});
  }
  // The DXE model decides what counts as a leak. A non-zero "still allocated" total is not
  // reported as one by itself.
  std::vector<sim::AllocationRecord> leaks = platform.dxe().Leaks();
  nlohmann::json leak_list = nlohmann::json::array();
  for (const sim::AllocationRecord& leak : leaks) {
    section.lines.push_back("LEAK: " + std::to_string(leak.size) + " bytes of " +
                            MemoryTypeName(leak.type) + " at " + Hex(leak.address, 8));
    // The warning repeats the line just added, so it has to follow that push directly.
    section.warnings.push_back(section.lines.back());
    leak_list.push_back({{"address", Hex(leak.address, 8)},
                         {"size", leak.size},
                         {"type", MemoryTypeName(leak.type)}});
  }
  if (leaks.empty()) {
    section.lines.push_back("no leaks");
  }
  // Boot-service calls the firmware refused (bad pointers, double frees, wrong TPLs).
  nlohmann::json bad_calls = nlohmann::json::array();
  for (const sim::BadCall& call : platform.dxe().bad_calls()) {
    section.lines.push_back("BAD CALL: " + call.service + ": " + Printable(call.detail));
    section.warnings.push_back(section.lines.back());
    bad_calls.push_back({{"service", call.service}, {"detail", Printable(call.detail)}});
  }
  section.json["bad_calls"] = bad_calls;
  section.json["by_type"] = types;
  section.json["leaks"] = leak_list;
  return section;
}

// Reports raw access counts by kind, then the time those accesses cost in the model, then the
// machine clock with its waits. Requests that nothing answered or routed come last, with warnings.
ReportSection HardwareAccessSection(sim::Platform& platform) {
  ReportSection section{"Hardware accesses", "hardware_accesses", {}, nlohmann::json::object()};
  const sim::Machine& machine = platform.machine();
  for (sim::AccessKind kind :
       {sim::AccessKind::kIoRead, sim::AccessKind::kIoWrite, sim::AccessKind::kMmioRead,
        sim::AccessKind::kMmioWrite, sim::AccessKind::kCpuid, sim::AccessKind::kMsrRead}) {
    size_t count = machine.CountAccesses(kind);
    section.lines.push_back(std::string(sim::AccessKindName(kind)) + ": " + std::to_string(count));
    // The JSON key is derived from the display name, so renaming an access kind also changes the
    // key that readers of the report look up.
    section.json[JsonKey(sim::AccessKindName(kind))] = count;
  }
  sim::ModelledTime time = sim::ModelAccessTime(machine);
  nlohmann::json costs = nlohmann::json::array();
  // The cost table and the counts are parallel arrays that share one index, so both must have
  // kCostKinds entries in the same order.
  for (size_t kind = 0; kind < sim::kCostKinds; ++kind) {
    const sim::CostEntry& cost = sim::kAccessCosts[kind];
    section.lines.push_back(std::string("  ") + cost.name + ": " +
                            std::to_string(time.counts[kind]) + " x " +
                            std::to_string(cost.nanoseconds) + " ns");
    costs.push_back(
        {{"kind", cost.name}, {"count", time.counts[kind]}, {"ns_each", cost.nanoseconds}});
  }
  char modelled[96];
  // Whole microseconds and the remaining nanoseconds are printed as integers, which avoids
  // rounding. The remainder is padded to three digits: 5042 ns prints as 5.042 us, where an
  // unpadded 42 would read as 5.42.
  std::snprintf(modelled, sizeof(modelled), "modelled hardware time: %llu.%03llu us",
                static_cast<unsigned long long>(time.nanoseconds / 1000),
                static_cast<unsigned long long>(time.nanoseconds % 1000));
  section.lines.push_back(modelled);
  // The machine clock: the accesses at their costs plus every stall and wait.
  std::snprintf(modelled, sizeof(modelled),
                "modelled boot time: %llu.%03llu us (waits %llu.%03llu us)",
                static_cast<unsigned long long>(machine.now_ns() / 1000),
                static_cast<unsigned long long>(machine.now_ns() % 1000),
                static_cast<unsigned long long>(machine.waited_ns() / 1000),
                static_cast<unsigned long long>(machine.waited_ns() % 1000));
  section.lines.push_back(modelled);
  // The JSON keeps plain nanoseconds; only the text is converted to microseconds.
  section.json["modelled_ns"] = time.nanoseconds;
  section.json["modelled_boot_ns"] = machine.now_ns();
  section.json["waited_ns"] = machine.waited_ns();
  section.json["modelled_costs"] = costs;
  // The text mentions these accesses only when there are some, while the JSON carries the count
  // even at zero, so its keys do not vary between runs.
  if (machine.unclaimed_accesses() > 0) {
    section.lines.push_back("unclaimed MMIO accesses: " +
                            std::to_string(machine.unclaimed_accesses()));
    section.warnings.push_back(section.lines.back() + " (no register model answered)");
  }
  section.json["unclaimed_mmio_accesses"] = machine.unclaimed_accesses();
  // Configuration requests for a bus no bridge routed to (a driver fault on real hardware).
  if (machine.unrouted_reads() + machine.unrouted_writes() > 0) {
    // One kind of request is enough to bring up the line, and it then shows both counts, one of
    // which may be zero.
    section.lines.push_back(
        "unrouted configuration requests: " + std::to_string(machine.unrouted_reads()) +
        " read(s), " + std::to_string(machine.unrouted_writes()) + " write(s)");
    section.warnings.push_back(section.lines.back() + " (no bridge routes to their bus)");
  }
  section.json["unrouted_config_reads"] = machine.unrouted_reads();
  section.json["unrouted_config_writes"] = machine.unrouted_writes();
  return section;
}

// Writes the raw bytes of the whole area, including the zero fields that SaNvsSection leaves out.
bool WriteNvsArtifact(sim::Platform& platform, const std::filesystem::path& out_dir,
                      std::string* error) {
  (void)platform;
  const SA_NVS_AREA* area = GetSaCoreState()->SaNvsAreaProtocol.Area;
  // Without an area there is nothing to dump: the call succeeds and no nvs.bin is written.
  // SaNvsSection is where the missing area is reported.
  if (area == nullptr) {
    return true;
  }
  return WriteArtifact(out_dir, "nvs.bin", area, kSaNvsAreaSize, error);
}

}  // namespace sadxe
