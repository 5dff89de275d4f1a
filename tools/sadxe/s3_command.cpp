// `sadxe s3 [BOARD] [--json] [--drop-record INDEX]...`: boots the board, resets the machine to
// its power-on values, replays the boot script and reports every register the resume does not
// restore. Exit status 1 when any is unrestored, 2 for a bad board or a malformed record.
#include <iostream>
#include <memory>

#include "host/boot/platform.h"
#include "host/boot/s3_check.h"
#include "tools/sadxe/commands.h"
#include "tools/sadxe/report_format.h"
#include "tools/sadxe/report_s3.h"

namespace sadxe {

namespace {

struct S3Options {
  std::string board;
  bool json = false;
  std::vector<size_t> drop_records;
};

// Works in a fixed order: load the board, boot, take the recorded script, drop the chosen records,
// replay and compare. Each later step uses what the one before it produced, and a failure returns
// before anything goes to standard output.
int RunS3(const S3Options& options) {
  sim::Board board;
  if (!LoadBoardArgument(options.board, &board)) {
    return kExitBadInput;
  }
  auto platform = std::make_unique<sim::Platform>(board);
  platform->Boot();
  // Reads the script out of the booted platform, so this has to follow Boot().
  std::vector<sim::S3Record> records = sim::ScriptRecords(*platform);
  sim::S3CheckResult result;
  std::string error;
  // The || stops at the first failure: a bad --drop-record index skips the check, and error holds
  // the message of whichever step failed.
  if (!sim::DropRecords(options.drop_records, &records, &error) ||
      !sim::RunS3Check(*platform, records, &result, &error)) {
    std::cerr << "sadxe: " << error << "\n";
    return kExitBadInput;
  }
  // Tested before any report, because the replay stopped at this record. problem.index is a
  // position in result.records, while the number printed is the record's own index field.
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
    std::cout << "Board: " << Printable(board.name) << " (" << Printable(board.source) << ")\n";
    for (const std::string& line : S3ReportText(result)) {
      std::cout << line << "\n";
    }
  }
  // An incomplete restore still prints the full report; only the exit status differs.
  return result.complete() ? kExitSuccess : kExitFailed;
}

}  // namespace

void RegisterS3Command(CLI::App& app) {
  // CLI11 writes into these fields while parsing, after this function has returned. The lambda's
  // copy of the shared_ptr keeps them alive until then.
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
  s3->footer(
      "Exit status: 0 the resume restores everything, 1 a register is not restored (or a poll "
      "fails, or a record reaches nothing), 2 bad arguments, a bad board file or a malformed "
      "boot-script record.");
  s3->callback([options]() { SetExitCode(RunS3(*options)); });
}

}  // namespace sadxe
