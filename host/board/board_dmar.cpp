#include "host/board/board_dmar.h"

namespace sim {

namespace {

// A { base, limit } table; a missing key leaves the range at {0, 0}.
void ReadRange(FieldReader& misc, const std::string& key, MemoryRangeSpec* range) {
  FieldReader table = misc.Table(key);
  table.U64("base", &range->base);
  table.U64("limit", &range->limit);
  table.RejectUnknownKeys();
}

}  // namespace

bool IsLegacyRegionService(const std::string& name) {
  return name == "Decode" || name == "Lock" || name == "BootLock" || name == "UnLock";
}

void ReadSaMiscConfigSection(FieldReader& policy, Board* board) {
  FieldReader misc = policy.Table("misc");
  SaMiscConfigSpec& spec = board->policy.misc;
  misc.Bool("present", &spec.present);
  ReadRange(misc, "rmrr_usb", &spec.rmrr_usb);
  ReadRange(misc, "rmrr_other", &spec.rmrr_other);
  misc.U32("discrete_platform_config", &spec.field_30);
  misc.RejectUnknownKeys();
}

void ReadIoApicHpetHobSection(FieldReader& hob, Board* board) {
  FieldReader section = hob.Table("ioapic_hpet");
  IoApicHpetHobSpec& spec = board->ioapic_hpet_hob;
  section.Bool("present", &spec.present);
  section.Location("ioapic", &spec.ioapic);
  section.Location("hpet", &spec.hpet);
  section.RejectUnknownKeys();
}

void ReadLegacyRegionCallSections(FieldReader& root, Board* board) {
  for (FieldReader& call : root.TableArray("legacy_region_call")) {
    LegacyRegionCallSpec spec;
    call.String("service", &spec.service);
    if (!IsLegacyRegionService(spec.service)) {
      call.errors()->Add(call.where(call.has("service") ? "service" : ""),
                         "'legacy_region_call.service' must be \"Decode\", \"Lock\", "
                         "\"BootLock\" or \"UnLock\"");
    }
    call.U32("start", &spec.start);
    call.U32("length", &spec.length);
    if (call.has("on") && spec.service != "Decode") {
      call.errors()->Add(call.where("on"), "'legacy_region_call.on' is for \"Decode\" only");
    }
    call.Bool("on", &spec.on);
    call.RejectUnknownKeys();
    board->legacy_region_calls.push_back(spec);
  }
}

}  // namespace sim
