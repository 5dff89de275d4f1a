/*
 * Turns the finished result of an S3 resume check into a text report and a JSON document. Both
 * public functions only read the S3CheckResult: they go through its register groups and through
 * the boot-script records whose poll failed or that reached nothing, and take the verdict from
 * complete(). A register carries its power-on, boot and resume values, and the line function
 * passed with a group decides which of them the text shows. The replay lists refer to records by
 * position in result.records, while the number printed is the record's own index field.
 */
#include "tools/sadxe/report_s3.h"

#include <cstdio>

#include "tools/sadxe/report.h"

namespace sadxe {

namespace {

constexpr int kSchemaVersion = 1;

// The width is in bytes and a byte takes two hex digits, so a 4-byte register prints with 8 digits
// and the values of one line have equal length.
int Digits(const sim::S3Register& reg) {
  return reg.named.id.width * 2;
}

// "0/0/0 host bridge   pam1 (0x81)   bits 5:4"
std::string Head(const sim::S3Register& reg) {
  char text[160];
  // The padding lines up the columns of a group; a longer text pushes the rest to the right, and
  // snprintf cuts the whole at the buffer's size.
  std::snprintf(text, sizeof(text), "%-28s %-30s %s", reg.device.c_str(),
                sim::DescribeRegister(reg.named).c_str(), sim::DescribeBits(reg.bits).c_str());
  return text;
}

std::string RestoredLine(const sim::S3Register& reg) {
  return Head(reg) + ": " + Hex(reg.power_on, Digits(reg)) + " -> " + Hex(reg.boot, Digits(reg));
}

std::string UnrestoredLine(const sim::S3Register& reg) {
  std::string text = Head(reg) + ": boot " + Hex(reg.boot, Digits(reg)) + ", after resume " +
                     Hex(reg.resume, Digits(reg));
  // Separates a register that fell back to its power-on value from one that ended with some third
  // value. With power-on 0x00 and boot 0x30, a resume value of 0x00 is the first kind and 0x10 the
  // second.
  return text + (reg.lost() ? " (its power-on value)" : " (a value the boot did not end with)");
}

std::string ApartLine(const sim::S3Register& reg) {
  return Head(reg) + ": boot " + Hex(reg.boot, Digits(reg)) + ", after resume " +
         Hex(reg.resume, Digits(reg)) + " (" + reg.reason + ")";
}

// The heading and its count are written even for an empty group, so "(0)" shows that the group was
// looked at. The line function is a plain pointer, which lets the groups share this loop but
// differ in the values they print.
void AddGroup(std::vector<std::string>* lines, const std::string& title,
              const std::vector<sim::S3Register>& registers,
              std::string (*line)(const sim::S3Register&)) {
  lines->push_back("");
  lines->push_back(title + " (" + std::to_string(registers.size()) + ")");
  for (const sim::S3Register& reg : registers) {
    lines->push_back("  " + line(reg));
  }
}

// ordered_json keeps the keys in the order they are added here, so moving a line changes the
// written document.
nlohmann::ordered_json RegisterJson(const sim::S3Register& reg) {
  nlohmann::ordered_json json;
  const sim::RegisterId& id = reg.named.id;
  json["device"] = reg.device;
  json["space"] = sim::RegisterSpaceName(id.space);
  // Only a configuration-space register belongs to a PCI function, so the key is absent for the
  // other spaces.
  if (id.space == sim::RegisterSpace::kConfig) {
    json["function"] = sim::PciLocationText(id.function);
  }
  json["register"] = reg.named.name;
  json["offset"] = Hex(id.offset);
  json["width"] = id.width * 8;
  json["bits"] = Hex(reg.bits, Digits(reg));
  json["power_on"] = Hex(reg.power_on, Digits(reg));
  json["boot"] = Hex(reg.boot, Digits(reg));
  json["resume"] = Hex(reg.resume, Digits(reg));
  return json;
}

nlohmann::ordered_json GroupJson(const std::vector<sim::S3Register>& registers, bool faults) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const sim::S3Register& reg : registers) {
    nlohmann::ordered_json json = RegisterJson(reg);
    // For faults the kind is derived from the values; otherwise the recorded reason is given, and
    // the key is left out when that text is empty.
    if (faults) {
      json["fault"] = reg.lost() ? "not_restored" : "wrong_value";
    } else if (!reg.reason.empty()) {
      json["reason"] = reg.reason;
    }
    array.push_back(json);
  }
  return array;
}

nlohmann::ordered_json RecordsJson(const sim::S3CheckResult& result,
                                   const std::vector<size_t>& replayed) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  // The list holds positions in result.records, not record numbers; the number written is the
  // record's own index.
  for (size_t at : replayed) {
    const sim::S3Record& record = result.records[at];
    array.push_back({{"index", record.index}, {"record", sim::DescribeRecord(record.record)}});
  }
  return array;
}

std::string RecordLine(const sim::S3CheckResult& result, size_t replayed) {
  const sim::S3Record& record = result.records[replayed];
  return "record " + std::to_string(record.index) + " " + sim::DescribeRecord(record.record);
}

// "record 5 reaches no function: bus 3 is not routed at that point (MEM_WRITE ...)".
std::string UnroutedLine(const sim::S3CheckResult& result, const sim::UnroutedRecord& unrouted) {
  const sim::S3Record& record = result.records[unrouted.index];
  return "record " + std::to_string(record.index) + " reaches no function: bus " +
         std::to_string(unrouted.bus) + " is not routed at that point (" +
         sim::DescribeRecord(record.record) + ")";
}

nlohmann::ordered_json UnroutedJson(const sim::S3CheckResult& result) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const sim::UnroutedRecord& unrouted : result.replay.unrouted_records) {
    const sim::S3Record& record = result.records[unrouted.index];
    array.push_back({{"index", record.index},
                     {"bus", unrouted.bus},
                     {"record", sim::DescribeRecord(record.record)}});
  }
  return array;
}

}  // namespace

std::vector<std::string> S3ReportText(const sim::S3CheckResult& result) {
  std::vector<std::string> lines;
  lines.push_back("S3 resume: " + std::to_string(result.records.size()) +
                  " boot-script records replayed on the machine reset to power-on");
  AddGroup(&lines, "Restored by the boot script", result.restored, RestoredLine);
  AddGroup(&lines, "Restored by the platform (named by the board)", result.restored_by_platform,
           ApartLine);
  AddGroup(&lines, "Changed by hardware", result.hardware_owned, ApartLine);
  AddGroup(&lines, "NOT RESTORED", result.unrestored, UnrestoredLine);
  // These lines follow the unrestored registers without a heading of their own, so each kind
  // starts with words that say what went wrong.
  for (size_t at : result.replay.failed_polls) {
    lines.push_back("  poll never held: " + RecordLine(result, at));
  }
  for (size_t at : result.replay.unclaimed_records) {
    lines.push_back("  reaches no register or memory: " + RecordLine(result, at));
  }
  for (const sim::UnroutedRecord& unrouted : result.replay.unrouted_records) {
    lines.push_back("  " + UnroutedLine(result, unrouted));
  }
  lines.push_back("");
  if (result.complete()) {
    lines.push_back("Result: complete: every register the boot changed is restored on resume");
  } else {
    lines.push_back("Result: INCOMPLETE: " + std::to_string(result.unrestored.size()) +
                    " register(s) not restored, " +
                    std::to_string(result.replay.failed_polls.size()) + " failed poll(s), " +
                    std::to_string(result.replay.unclaimed_records.size() +
                                   result.replay.unrouted_records.size()) +
                    " record(s) reaching nothing");
  }
  return lines;
}

nlohmann::ordered_json S3ReportJson(const sim::Board& board, const sim::S3CheckResult& result) {
  nlohmann::ordered_json json;
  json["schema_version"] = kSchemaVersion;
  json["board"] = {{"name", Printable(board.name)}, {"source", Printable(board.source)}};
  json["complete"] = result.complete();
  json["records_replayed"] = result.records.size();
  // Only this group is passed as faults, so its entries carry a fault key where those of the other
  // groups may carry a reason.
  json["unrestored"] = GroupJson(result.unrestored, true);
  json["failed_polls"] = RecordsJson(result, result.replay.failed_polls);
  json["unclaimed_records"] = RecordsJson(result, result.replay.unclaimed_records);
  json["unrouted_records"] = UnroutedJson(result);
  json["restored_by_platform"] = GroupJson(result.restored_by_platform, false);
  json["hardware_owned"] = GroupJson(result.hardware_owned, false);
  json["restored"] = GroupJson(result.restored, false);
  return json;
}

}  // namespace sadxe
