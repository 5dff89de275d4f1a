// `sadxe s3 [BOARD] [--json] [--drop-record INDEX]... [--out DIR]`: boots the board, resets the
// machine to its power-on values, replays the boot script and reports every register the resume
// does not restore. Exit status 1 when any is unrestored, 2 for bad arguments, a bad board or a
// malformed record, 3 when --out cannot be written.
#include <algorithm>
#include <iostream>
#include <memory>
#include <set>

#include "host/boot/platform.h"
#include "host/boot/s3_check.h"
#include "host/machine/pci_dump.h"
#include "host/text/number_text.h"
#include "tools/sadxe/artifact_dir.h"
#include "tools/sadxe/commands.h"
#include "tools/sadxe/report_format.h"
#include "tools/sadxe/report_s3.h"

namespace sadxe {

namespace {

// Runs the S3 resume check as a subcommand: the parser fills an S3Options and the callback hands
// it to RunS3. RunS3 boots the platform, takes its boot-script records, removes the dropped ones,
// and gets one result that feeds the artifacts, the report and the exit status. Errors go to
// stderr and the report to stdout, so JSON output stays parseable. The artifacts are written
// before a malformed record ends the run, so the replay log exists for that case too.
struct S3Options {
  std::string board;
  bool json = false;
  std::vector<std::string> drop_records;
  std::string out;
};

// The --drop-record values as record indexes: each a number, each at most once.
bool ParseDropRecords(const std::vector<std::string>& texts, std::vector<size_t>* indexes) {
  // Holds parsed values, not texts, so two spellings of one number, such as 10 and 0xA, count as
  // the same record.
  std::set<uint64_t> seen;
  for (const std::string& text : texts) {
    uint64_t index = 0;
    std::string why;
    if (!sim::ParseNumberText(text, &index, &why)) {
      std::cerr << "sadxe s3: --drop-record: " << Printable(why) << "\n";
      return false;
    }
    if (!seen.insert(index).second) {
      std::cerr << "sadxe s3: --drop-record " << index << " is given twice\n";
      return false;
    }
    indexes->push_back(static_cast<size_t>(index));
  }
  return true;
}

// What happened to each record the resume was given, one line each, in replay order.
std::string ReplayLog(const sim::S3CheckResult& result) {
  const sim::ReplayResult& replay = result.replay;
  std::string log;
  // The replay's findings are matched by this position in the replayed list; the number printed is
  // record.index, which is a separate value.
  for (size_t at = 0; at < result.records.size(); ++at) {
    const sim::S3Record& record = result.records[at];
    std::string outcome = "applied";
    // The malformed record is tested first because it splits the list. With five records and a
    // malformed one at position 2, positions 0 and 1 get an outcome of their own, 2 is reported as
    // undecodable, and 3 and 4 were not replayed.
    if (replay.malformed && replay.malformed->index == at) {
      outcome = "cannot be decoded, resume firmware stops here: " + replay.malformed->message;
    } else if (replay.malformed && at > replay.malformed->index) {
      outcome = "not replayed";
    } else if (std::count(replay.failed_polls.begin(), replay.failed_polls.end(), at) != 0) {
      outcome = "poll never held";
    } else if (std::count(replay.unclaimed_records.begin(), replay.unclaimed_records.end(), at) !=
               0) {
      outcome = "reaches no register or memory";
    }
    log += "record " + std::to_string(record.index) + " " + sim::DescribeRecord(record.record) +
           ": " + outcome + "\n";
  }
  return log;
}

// --out DIR: the configuration space after resume (pci.lspci, to compare with the boot's) and
// the replay log; false (DIR unchanged) with the error printed.
bool WriteS3Artifacts(sim::Platform& platform, const sim::S3CheckResult& result,
                      const std::string& out) {
  ArtifactDirectory dir;
  std::string error;
  const std::string pci = sim::FormatPciDump(platform.machine());
  const std::string log = ReplayLog(result);
  // The chain stops at the first failing step, so Commit runs after both files are written, and
  // error holds the message of the step that failed.
  const bool ok = dir.Begin(out, &error) &&
                  WriteArtifact(dir.staging(), "pci.lspci", pci.data(), pci.size(), &error) &&
                  WriteArtifact(dir.staging(), "replay.log", log.data(), log.size(), &error) &&
                  dir.Commit(&error);
  if (!ok) {
    std::cerr << "sadxe s3: " << error << "\n";
  }
  return ok;
}

int RunS3(const S3Options& options) {
  std::vector<size_t> drop_records;
  // Parsed before the board is loaded and booted, so a bad index is refused without that work.
  if (!ParseDropRecords(options.drop_records, &drop_records)) {
    return kExitBadInput;
  }
  sim::Board board;
  if (!LoadBoardArgument(options.board, &board)) {
    return kExitBadInput;
  }
  auto platform = std::make_unique<sim::Platform>(board);
  platform->Boot();
  std::vector<sim::S3Record> records = sim::ScriptRecords(*platform);
  sim::S3CheckResult result;
  std::string error;
  // DropRecords edits the list in place and has to come first, because RunS3Check replays what is
  // left in it.
  if (!sim::DropRecords(drop_records, &records, &error) ||
      !sim::RunS3Check(*platform, records, &result, &error)) {
    std::cerr << "sadxe: " << error << "\n";
    return kExitBadInput;
  }
  // A failed write returns at once, so it takes precedence over a malformed record and no report
  // follows.
  if (!options.out.empty() && !WriteS3Artifacts(*platform, result, options.out)) {
    return kExitOutputFailed;
  }
  // Ends the run before either report form is printed, so stdout stays empty. problem.index is a
  // position in result.records, while the message shows the record's own index.
  if (result.replay.malformed) {
    const sim::ReplayProblem& problem = *result.replay.malformed;
    const sim::S3Record& record = result.records[problem.index];
    std::cerr << "sadxe: boot-script record " << record.index << " ("
              << sim::DescribeRecord(record.record) << "): " << problem.message
              << "; resume firmware stops there\n";
    return kExitBadInput;
  }
  if (options.json) {
    std::cout << DumpJson(S3ReportJson(board, result), 2) << "\n";
  } else {
    std::cout << "Board: " << BoardHeading(board.name, board.source) << "\n";
    for (const std::string& line : S3ReportText(result)) {
      std::cout << line << "\n";
    }
  }
  return result.complete() ? kExitSuccess : kExitFailed;
}

}  // namespace

void RegisterS3Command(CLI::App& app) {
  // The callback runs after this function has returned, and the parser writes into these fields
  // until then. The copy of the pointer captured by the callback keeps them alive.
  auto options = std::make_shared<S3Options>();
  CLI::App* s3 = app.add_subcommand(
      "s3",
      "Boot a board, reset the machine to its power-on values (memory kept), replay the S3 boot "
      "script and report every register the resume does not restore");
  s3->add_option("BOARD", options->board,
                 "Board file (TOML); the built-in default board when omitted");
  s3->add_flag("--json", options->json, "Print the report as JSON instead of text");
  s3->add_option(
        "--drop-record", options->drop_records,
        "Leave boot-script record INDEX (from 0 in recording order, the index of `sadxe boot "
        "--json`) out of the "
        "replay, to see what its loss would cost (repeatable)")
      ->type_name("INDEX");
  s3->add_option("--out", options->out,
                 "Write pci.lspci (every function's configuration space after resume, to compare "
                 "with `sadxe boot --out`'s) and replay.log (each record and what the replay did "
                 "with it) into DIR; files an earlier run wrote and this one did not are removed")
      ->type_name("DIR")
      ->check([](const std::string& dir) {
        // CLI11 takes an empty result as accepted. The empty name is refused because RunS3 reads
        // an empty out as --out not given.
        return dir.empty() ? std::string("an empty folder name") : std::string();
      });
  s3->footer(
      "Exit status: 0 the resume restores everything, 1 a register is not restored (or a poll "
      "fails, or a record reaches nothing), 2 bad arguments, a bad board file or a malformed "
      "boot-script record, 3 --out could not be written.");
  s3->callback([options]() { SetExitCode(RunS3(*options)); });
}

}  // namespace sadxe
