// Report section of the driver's debug log: the lines the driver printed during the boot, each
// with its level. By default only errors and warnings, which say that a step did not do its
// work; with --verbose every line.
#include "driver/platform/debug_log.h"
#include "host/firmware/debug_log_host.h"
#include "tools/sadxe/report.h"

namespace sadxe {

namespace {

bool Shown(const DebugLogLine& line, bool verbose) {
  return verbose || line.level == kDebugError || line.level == kDebugWarn;
}

size_t CountOf(UINTN level) {
  size_t count = 0;
  for (const DebugLogLine& line : DebugLogLines()) {
    count += line.level == level ? 1 : 0;
  }
  return count;
}

}  // namespace

ReportSection DebugLogSection(sim::Platform& platform, bool verbose) {
  (void)platform;
  ReportSection section{"Driver log", "driver_log", {}, nlohmann::json::object()};
  const size_t errors = CountOf(kDebugError);
  const size_t warnings = CountOf(kDebugWarn);
  section.json["shown"] = verbose ? "all" : "errors and warnings";
  section.json["errors"] = errors;
  section.json["warnings"] = warnings;
  section.json["lines_total"] = DebugLogLines().size();
  nlohmann::json lines = nlohmann::json::array();
  for (const DebugLogLine& line : DebugLogLines()) {
    if (!Shown(line, verbose)) {
      continue;
    }
    // The driver may quote its inputs (file names, table IDs): escaped like all outside text.
    const std::string text = Printable(line.text);
    section.lines.push_back(DebugLevelName(line.level) + ": " + text);
    if (line.level == kDebugError) {
      section.errors.push_back("driver log: " + text);
    } else if (line.level == kDebugWarn) {
      section.warnings.push_back("driver log: " + text);
    }
    lines.push_back({{"level", DebugLevelName(line.level)}, {"text", text}});
  }
  section.json["lines"] = lines;
  if (section.lines.empty()) {
    section.lines.push_back(verbose ? "no lines" : "no errors or warnings");
  }
  const size_t hidden = DebugLogLines().size() - lines.size();
  if (hidden != 0) {
    section.lines.push_back(std::to_string(hidden) + " more line(s) at info or verbose level; " +
                            "--verbose shows them");
  }
  return section;
}

}  // namespace sadxe
