// `sadxe boot [BOARD] [--json] [--verbose] [--out DIR] [--legacy-region CALL]...`
#include <cstdio>
#include <iostream>
#include <memory>

#include "host/board/board_firmware.h"
#include "host/board/board_legacy_region.h"
#include "host/board/board_loader.h"
#include "host/boot/platform.h"
#include "host/boot/platform_protocols.h"
#include "host/firmware/acpi_table_service.h"
#include "host/text/text_cut.h"
#include "tools/sadxe/commands.h"
#include "tools/sadxe/report.h"

namespace sadxe {

namespace {

// Carries the result of a subcommand out of its CLI11 callback, which cannot return a value. It
// stays 0 until SetExitCode is called.
int g_exit_code = 0;

// Report sections in the order a person reads them.
const SectionBuilder kSections[] = {
    ProtocolsSection,  SaNvsSection,           GraphicsSection,    AcpiTablesSection,
    DmarSection,       PciEnumCompleteSection, PcieLinksSection,   SgRootPortSection,
    BootScriptSection, LegacyRegionSection,    AllocationsSection, HardwareAccessSection,
};

// Artifacts of --out.
const ArtifactWriter kArtifacts[] = {
    WriteNvsArtifact,       WriteAcpiArtifacts,      WriteDmarArtifacts,
    WriteGraphicsArtifacts, WriteBootScriptArtifact, WritePciArtifact,
};

// Filled by CLI11 while it parses. An empty board selects the built-in default and an empty out
// means that no artifacts are written.
struct BootOptions {
  std::string board;
  bool json = false;
  bool verbose = false;
  std::string out;
  std::vector<std::string> legacy_region_calls;  // SERVICE:START:LENGTH[:on|off]
};

// The closing summary: what the entry point returned, which ACPI tables stayed installed, and
// the errors and warnings of every section, the driver log's included.
struct Summary {
  std::string entry_status;
  std::vector<std::string> tables;                            // "SSDT SaSsdt"
  std::vector<std::pair<std::string, std::string>> errors;    // section key, text
  std::vector<std::pair<std::string, std::string>> warnings;  // section key, text
};

// Gathers the problems from the finished sections, so every section, the driver log's too, must be
// in the list before this runs. Each problem is stored with the key of its section.
Summary Summarize(sim::Platform& platform, const std::vector<ReportSection>& sections) {
  Summary summary;
  summary.entry_status = sim::StatusName(platform.entry_status());
  // Without a table service the list of tables stays empty, and the summary reports 0 installed.
  if (sim::AcpiTableService* service = platform.protocols().acpi_tables()) {
    for (const sim::AcpiTableRecord* table : service->Installed()) {
      summary.tables.push_back(Printable(sim::AcpiSignature(table->bytes)) + " " +
                               Printable(sim::AcpiOemTableIdText(table->bytes)));
    }
  }
  for (const ReportSection& section : sections) {
    for (const std::string& error : section.errors) {
      summary.errors.emplace_back(section.key, error);
    }
    for (const std::string& warning : section.warnings) {
      summary.warnings.emplace_back(section.key, warning);
    }
  }
  return summary;
}

// "no warnings", "3 warnings", "1 error, 3 warnings".
std::string ProblemCount(const Summary& summary) {
  const size_t errors = summary.errors.size();
  const size_t warnings = summary.warnings.size();
  // Answered first because both parts below are skipped when their count is 0, which would leave
  // an empty text.
  if (errors == 0 && warnings == 0) {
    return "no warnings";
  }
  std::string text;
  if (errors != 0) {
    text = std::to_string(errors) + (errors == 1 ? " error" : " errors");
  }
  if (warnings != 0) {
    // The comma is added only when an error count stands before it: 0 errors and 1 warning give "1
    // warning".
    text += (text.empty() ? "" : ", ") + std::to_string(warnings) +
            (warnings == 1 ? " warning" : " warnings");
  }
  return text;
}

// Keeps the list order, and an empty list gives [] rather than null, because the value starts out
// as an array.
nlohmann::ordered_json ProblemsJson(const std::vector<std::pair<std::string, std::string>>& list) {
  nlohmann::ordered_json json = nlohmann::ordered_json::array();
  for (const auto& [key, text] : list) {
    json.push_back({{"section", key}, {"text", text}});
  }
  return json;
}

std::string SummaryLine(const Summary& summary) {
  std::string tables;
  for (const std::string& table : summary.tables) {
    // The first table opens the parenthesis and later ones add a comma: A and B give "2 ACPI
    // table(s) installed (A, B)", while no tables leave the parentheses out.
    tables += (tables.empty() ? " (" : ", ") + table;
  }
  if (!tables.empty()) {
    tables += ")";
  }
  return "Summary: entry point returned " + summary.entry_status + "; " +
         std::to_string(summary.tables.size()) + " ACPI table(s) installed" + tables + "; " +
         ProblemCount(summary);
}

void PrintText(const sim::Board& board, const std::vector<ReportSection>& sections,
               const Summary& summary) {
  std::cout << "Board: " << BoardHeading(board.name, board.source) << "\n";
  if (!board.description.empty()) {
    std::cout << "  " << Printable(board.description) << "\n";
  }
  for (const ReportSection& section : sections) {
    std::cout << "\n" << section.title << "\n";
    for (const std::string& line : section.lines) {
      std::cout << "  " << line << "\n";
    }
  }
  std::cout << "\n";
  // Problems come after all sections, errors before warnings, so they stand together next to the
  // summary line. The section key is not printed here; only the JSON report carries it.
  for (const auto& [key, error] : summary.errors) {
    std::cout << "error: " << error << "\n";
  }
  for (const auto& [key, warning] : summary.warnings) {
    std::cout << "warning: " << warning << "\n";
  }
  std::cout << SummaryLine(summary) << "\n";
}

void PrintJson(const sim::Board& board, const std::vector<ReportSection>& sections,
               const Summary& summary) {
  nlohmann::ordered_json out;
  out["schema_version"] = kJsonSchemaVersion;
  out["board"] = {{"name", Printable(board.name)},
                  {"source", Printable(board.source)},
                  {"description", Printable(board.description)}};
  for (const ReportSection& section : sections) {
    // Sections sit at the top level beside "schema_version", "board" and "summary", so each key
    // must differ from these and from the other sections' keys; a repeated key would overwrite the
    // earlier value.
    out[section.key] = section.json;
  }
  out["summary"] = {{"entry_point_status", summary.entry_status},
                    {"acpi_tables_installed", summary.tables},
                    {"errors", ProblemsJson(summary.errors)},
                    {"warnings", ProblemsJson(summary.warnings)}};
  std::cout << DumpJson(out, 2) << "\n";
}

// Writes every artifact into a staging folder and moves them into DIR only when all are
// written; false (DIR unchanged) with the error printed.
bool WriteArtifacts(sim::Platform& platform, const std::string& out) {
  // Its destructor removes the staging folder on every way out of this function, so a failed
  // writer needs no cleanup here.
  ArtifactDirectory dir;
  std::string error;
  bool ok = dir.Begin(out, &error);
  for (ArtifactWriter write : kArtifacts) {
    // After the first failure the remaining writers are skipped, which keeps the first message in
    // `error`. It also means no writer runs when Begin failed and staging() is still empty.
    ok = ok && write(platform, dir.staging(), &error);
  }
  ok = ok && dir.Commit(&error);
  if (!ok) {
    std::cerr << "sadxe boot: " << error << "\n";
  }
  return ok;
}

// Input is checked first, so a bad board or call text ends the run before anything boots. Errors
// found in the report do not change the exit code: once the report is printed, the result is
// kExitSuccess.
int RunBoot(const BootOptions& options) {
  sim::Board board;
  if (!LoadBoardArgument(options.board, &board)) {
    return kExitBadInput;
  }
  for (const std::string& text : options.legacy_region_calls) {
    sim::LegacyRegionCallSpec call;
    std::string error;
    if (!sim::ParseLegacyRegionCallText(text, &call, &error)) {
      std::cerr << "sadxe boot: --legacy-region " << Printable(error) << "\n";
      return kExitBadInput;
    }
    // Appended behind the calls the board file brought, and before the platform is constructed
    // from this board.
    board.legacy_region_calls.push_back(call);
  }
  auto platform = std::make_unique<sim::Platform>(board);
  platform->Boot();

  // Artifacts first: a run whose --out fails prints no report, so nobody reads a report whose
  // files are missing.
  if (!options.out.empty() && !WriteArtifacts(*platform, options.out)) {
    return kExitOutputFailed;
  }
  // The sections are kept rather than printed as they are built, because Summarize needs the whole
  // list and both output forms read it again.
  std::vector<ReportSection> sections;
  for (SectionBuilder build : kSections) {
    sections.push_back(build(*platform));
  }
  // Built outside kSections because it also takes the verbose flag, which the builders in that
  // table do not receive.
  sections.push_back(DebugLogSection(*platform, options.verbose));
  const Summary summary = Summarize(*platform, sections);
  if (options.json) {
    PrintJson(board, sections, summary);
  } else {
    PrintText(board, sections, summary);
  }
  return kExitSuccess;
}

}  // namespace

int ExitCode() {
  return g_exit_code;
}
void SetExitCode(int code) {
  g_exit_code = code;
}

// On false the message has already been printed, so the caller only has to choose its exit code.
// An empty path stands for an omitted argument and cannot fail.
bool LoadBoardArgument(const std::string& path, sim::Board* board) {
  if (path.empty()) {
    *board = sim::DefaultBoard();
    return true;
  }
  sim::BoardError error;
  if (!sim::LoadBoardFile(path, board, &error)) {
    error.file = sim::CutText(error.file);  // a path given as a megabyte-long argument
    std::cerr << "sadxe: " << Printable(error.ToString()) << "\n";
    return false;
  }
  return true;
}

void RegisterBootCommand(CLI::App& app) {
  // The options below are bound to fields of this object, and parsing happens after this function
  // has returned. The callback's copy of the shared pointer keeps the object alive until then; a
  // local variable would leave the bindings dangling.
  auto options = std::make_shared<BootOptions>();
  CLI::App* boot = app.add_subcommand(
      "boot",
      "Run the whole lifecycle (entry point, PCI enumeration complete, End of DXE, Ready to Boot)"
      " on a board and report what the driver produced");
  // Not marked as required: when it is omitted the field stays empty, which LoadBoardArgument
  // takes as the default board.
  boot->add_option("BOARD", options->board,
                   "Board file (TOML); the built-in default board when omitted");
  boot->add_flag("--json", options->json, "Print the report as JSON instead of text");
  boot->add_flag("--verbose", options->verbose,
                 "Show every line of the driver's log (by default only errors and warnings)");
  boot->add_option("--out", options->out,
                   "Write artifacts to DIR before the report: nvs.bin (the SaNvsArea), "
                   "acpi/<signature>-<oem table id>.dat (ACPI tables), dmar/copy-<n>.dat (every "
                   "DMAR copy of the boot), opregion.bin (the 8192-byte IgdOpRegion), "
                   "discrete-opregion.bin, bootscript.json, pci.lspci (configuration space after "
                   "the boot, for `lspci -F FILE -vvv`); files an earlier run wrote and this one "
                   "did not are removed (DIR/.sadxe-artifacts lists them)")
      ->type_name("DIR")
      ->check([](const std::string& dir) {
        // In a CLI11 check a non-empty result is the error message and an empty one accepts the
        // value. Without this, --out "" would look to RunBoot like no --out at all, and the
        // artifacts would be left out silently.
        return dir.empty() ? std::string("an empty folder name") : std::string();
      });
  boot->add_option("--legacy-region", options->legacy_region_calls,
                   "Call a Legacy Region 2 service after Ready to Boot, after the board's own "
                   "calls (repeatable): SERVICE:START:LENGTH[:on|off], e.g. UnLock:0xC0000:0x8000")
      ->type_name("CALL");
  // CLI11 calls this once the subcommand has been parsed, so the options are complete when RunBoot
  // reads them.
  boot->callback([options]() { SetExitCode(RunBoot(*options)); });
}

}  // namespace sadxe
