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

void ReadSaMiscConfigSection(FieldReader& policy, Board* board) {
  FieldReader misc = policy.Table("misc");
  SaMiscConfigSpec& spec = board->policy.misc;
  // The ranges are read even when present is false, so mistakes in them are still reported.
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

}  // namespace sim
