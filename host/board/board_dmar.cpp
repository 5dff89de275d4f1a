/*
 * Reads the board-file sections for the DMAR policy ranges, the IOAPIC and HPET locations and the
 * Legacy Region 2 calls, and parses such calls from command-line text. The section readers write
 * straight into the Board and add problems to the reader's error list without stopping, while the
 * text parser stops at the first problem and returns one message. Both ways of giving a call share
 * one list of service names.
 */
#include "host/board/board_dmar.h"

#include <sstream>
#include <vector>

#include "host/board/number_text.h"

namespace sim {

namespace {

// A { base, limit } table; a missing key leaves the range at {0, 0}.
void ReadRange(FieldReader& misc, const std::string& key, MemoryRangeSpec* range) {
  FieldReader table = misc.Table(key);
  table.U64("base", &range->base);
  table.U64("limit", &range->limit);
  table.RejectUnknownKeys();
}

bool ParseU32(const std::string& text, uint32_t* value) {
  uint64_t parsed = 0;
  std::string why;
  // A value such as 0x100000000 is refused instead of being cut to 32 bits. The detailed reason is
  // dropped, as the caller words its own message.
  if (!ParseNumberText(text, &parsed, &why) || parsed > 0xFFFFFFFFULL) {
    return false;
  }
  *value = static_cast<uint32_t>(parsed);
  return true;
}

}  // namespace

bool ParseLegacyRegionCallText(const std::string& text, LegacyRegionCallSpec* call,
                               std::string* error) {
  std::vector<std::string> fields;
  std::stringstream stream(text);
  std::string field;
  while (std::getline(stream, field, ':')) {
    fields.push_back(field);
  }
  // Filled locally and copied out at the end, so a failed parse leaves *call unchanged.
  LegacyRegionCallSpec parsed;
  // The count is tested first, because empty text yields no fields and fields[0] would not exist.
  if (fields.size() < 3 || fields.size() > 4 || !IsLegacyRegionService(fields[0])) {
    *error = "'" + text + "' must be SERVICE:START:LENGTH[:on|off] with SERVICE one of Decode, " +
             "Lock, BootLock, UnLock";
    return false;
  }
  parsed.service = fields[0];
  if (!ParseU32(fields[1], &parsed.start) || !ParseU32(fields[2], &parsed.length)) {
    *error = "'" + text + "': START and LENGTH must be 32-bit numbers";
    return false;
  }
  if (fields.size() == 4) {
    if (parsed.service != "Decode" || (fields[3] != "on" && fields[3] != "off")) {
      *error = "'" + text + "': only Decode takes a fourth field, \"on\" or \"off\"";
      return false;
    }
    // With three fields this is skipped and on keeps its default of true.
    parsed.on = fields[3] == "on";
  }
  *call = parsed;
  return true;
}

bool IsLegacyRegionService(const std::string& name) {
  return name == "Decode" || name == "Lock" || name == "BootLock" || name == "UnLock";
}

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

void ReadLegacyRegionCallSections(FieldReader& root, Board* board) {
  for (FieldReader& call : root.TableArray("legacy_region_call")) {
    LegacyRegionCallSpec spec;
    call.String("service", &spec.service);
    if (!IsLegacyRegionService(spec.service)) {
      // If the key is absent there is no value to point at, so an empty key name is passed for the
      // location.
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
    // Appended even after an error, so the error list, not the presence of an entry, tells whether
    // a call is valid.
    board->legacy_region_calls.push_back(spec);
  }
}

}  // namespace sim
