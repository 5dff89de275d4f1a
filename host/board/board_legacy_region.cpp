#include "host/board/board_legacy_region.h"

#include <sstream>
#include <vector>

#include "host/text/number_text.h"
#include "host/text/text_cut.h"

namespace sim {

namespace {

bool ParseU32(const std::string& text, uint32_t* value) {
  uint64_t parsed = 0;
  std::string why;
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
  LegacyRegionCallSpec parsed;
  if (fields.size() < 3 || fields.size() > 4 || !IsLegacyRegionService(fields[0])) {
    *error = "'" + CutText(text) +
             "' must be SERVICE:START:LENGTH[:on|off] with SERVICE one of Decode, " +
             "Lock, BootLock, UnLock";
    return false;
  }
  parsed.service = fields[0];
  if (!ParseU32(fields[1], &parsed.start) || !ParseU32(fields[2], &parsed.length)) {
    *error = "'" + CutText(text) + "': START and LENGTH must be 32-bit numbers";
    return false;
  }
  if (fields.size() == 4) {
    if (parsed.service != "Decode" || (fields[3] != "on" && fields[3] != "off")) {
      *error = "'" + CutText(text) + "': only Decode takes a fourth field, \"on\" or \"off\"";
      return false;
    }
    parsed.on = fields[3] == "on";
  }
  *call = parsed;
  return true;
}

bool IsLegacyRegionService(const std::string& name) {
  return name == "Decode" || name == "Lock" || name == "BootLock" || name == "UnLock";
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
