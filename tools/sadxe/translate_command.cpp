// `sadxe translate`: system addresses to DRAM coordinates and back, on a board's memory
// population or on register values given on the command line, and a round-trip check of a
// whole configuration.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/board/memory_board.h"
#include "host/memory/memory_sweep.h"
#include "host/text/checked_math.h"
#include "host/text/number_text.h"
#include "tools/sadxe/commands.h"
#include "tools/sadxe/report_format.h"
#include "tools/sadxe/translate_input.h"

namespace sadxe {

namespace {

// Implements the translate subcommand: RunTranslate settles on one set of decode registers, from
// --registers or from a board, and then takes one of three paths. With --check it sweeps the
// configuration and reports the lines that do not come back; given arguments are all parsed first
// and then translated in turn; with neither, lines are read from standard input. The worst outcome
// decides the exit status. ChooseRegisters has to run before the option checks, because it takes
// the board out of the inputs and what remains counts as addresses.
struct TranslateOptions {
  std::vector<std::string> arguments;  // [BOARD] ADDRESS...
  std::vector<std::string> dram;
  std::string registers;
  bool registers_given = false;  // --registers "" is an error, not the default board
  bool json = false;
  bool check = false;
  std::string stride;  // empty: every line up to 2^26 lines, else a stride that keeps ~2^26
  std::string jobs;    // empty: the available cores
};

// What --check runs with, once the options are checked.
struct CheckSettings {
  uint64_t stride = 0;  // 0: the default for the configuration's size
  unsigned jobs = 0;    // 0: the available cores
};

constexpr uint64_t kMaxJobs = 1024;

// With 64-byte lines this is 4 GiB, the largest configuration that is swept line by line unless a
// stride is given.
constexpr uint64_t kFullSweepLines = 1ULL << 26;
// Limits how many problems are listed, not how many are counted.
constexpr size_t kProblemsKept = 32;

// Flushes stdout first, so that on a shared terminal the message appears after the results already
// written.
void PrintError(const std::string& message) {
  std::cout.flush();
  std::cerr << "sadxe translate: " << message << "\n";
}

// Reads the same table as IsRegisterName, so the names an error offers are the names that are
// accepted.
std::string RegisterNames() {
  std::string names;
  for (const char* name : sim::kDecodeRegisterNames) {
    names += std::string(names.empty() ? "" : ", ") + name;
  }
  return names;
}

// The match is exact, including case: Tolud is known, tolud is not.
bool IsRegisterName(const std::string& name) {
  for (const char* known : sim::kDecodeRegisterNames) {
    if (name == known) {
      return true;
    }
  }
  return false;
}

// One NAME=VALUE item; each error says one thing.
bool ParseRegister(const std::string& item, std::set<std::string>* seen,
                   AddressDecodeRegisters* out, std::string* error) {
  const size_t equals = item.find('=');
  // Tested before the missing equals sign, so that a stray comma gets its own message and not a
  // complaint about NAME=VALUE.
  if (item.empty()) {
    *error = "--registers: an empty entry (two commas, or a comma at an end)";
    return false;
  }
  if (equals == std::string::npos) {
    *error = "--registers: " + Quoted(item) + " is not NAME=VALUE";
    return false;
  }
  // Blanks around the name and the value are dropped, so "Tom = 0x1000" is accepted.
  const std::string name = TrimBlanks(item.substr(0, equals));
  if (!IsRegisterName(name)) {
    *error = "--registers: " + Quoted(name) + " is not a register (one of " + RegisterNames() + ")";
    return false;
  }
  // A repeated name is refused; otherwise the later value would silently replace the earlier one.
  if (!seen->insert(name).second) {
    *error = "--registers: " + name + " is given twice";
    return false;
  }
  uint64_t value = 0;
  std::string why;
  if (!sim::ParseNumberText(TrimBlanks(item.substr(equals + 1)), &value, &why)) {
    *error = "--registers: " + name + ": " + Printable(why);
    return false;
  }
  // The name has passed the check above, so a refusal here is reported as a value that does not
  // fit.
  if (!sim::SetDecodeRegister(out, name, value)) {
    *error = "--registers: " + name + "=" + Hex(value) + " is wider than the register";
    return false;
  }
  return true;
}

// Clears the registers first, so those not named are 0. On failure the entries before the bad one
// are already stored, and the caller must not use them.
bool ParseRegisters(const std::string& text, AddressDecodeRegisters* out, std::string* error) {
  *out = {};
  if (TrimBlanks(text).empty()) {
    *error = "--registers needs NAME=VALUE,... (registers: " + RegisterNames() + ")";
    return false;
  }
  std::set<std::string> seen;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string item = TrimBlanks(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!ParseRegister(item, &seen, out, error)) {
      return false;
    }
    if (comma == std::string::npos) {
      return true;
    }
    // After a trailing comma start equals the text's length, which substr allows. "Tom=1,"
    // therefore yields a last empty item, and ParseRegister reports it.
    start = comma + 1;
  }
}

// Whether the first argument names a board rather than an input: a .toml name, an existing path
// that is not a number, or text that cannot start a number or DRAM coordinates. So "0xGG" and
// "+5" get a "not a number" message, not "cannot read the board file".
bool LooksLikeBoard(const std::string& argument) {
  const std::string suffix = ".toml";
  // The length test keeps the subtraction from wrapping for names shorter than the suffix.
  if (argument.size() >= suffix.size() &&
      argument.compare(argument.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return true;
  }
  uint64_t number = 0;
  std::string why;
  // A comma marks DRAM coordinates and a number marks an address, even when a file of that name
  // exists. This has to precede the path test, or a file called 100 would hide the address 100.
  if (argument.empty() || argument.find(',') != std::string::npos ||
      sim::ParseNumberText(argument, &number, &why)) {
    return false;
  }
  // With the error_code form, a path that cannot be queried counts as not existing instead of
  // throwing.
  std::error_code ec;
  if (std::filesystem::exists(argument, ec)) {
    return true;
  }
  // The argument cannot be empty here, as that case has returned above. A misspelled path such as
  // boards/x still counts as a board, so the user is told about the board file.
  const char first = argument[0];
  return !(first >= '0' && first <= '9') && first != '+' && first != '-' && first != ' ' &&
         first != '\t';
}

std::string StrideText(uint64_t stride) {
  return stride == 1 ? "every line" : "every " + Ordinal(stride) + " line";
}

// Fields after the step that failed are null: dram and back when the address does not translate,
// back alone when the coordinates do not translate back.
nlohmann::ordered_json ProblemJson(const sim::SweepProblem& p) {
  nlohmann::ordered_json item;
  item["address"] = Hex(p.address);
  item["translates"] = p.forward_ok;
  item["dram"] = p.forward_ok ? CoordinatesJson(p.coordinates) : nullptr;
  item["back"] = p.forward_ok && p.back_ok ? nlohmann::ordered_json(Hex(p.back)) : nullptr;
  return item;
}

// Tests the steps in the order the round trip takes them, so the text names the first that failed.
// The last case is a trip that completed but ended at another address.
std::string ProblemText(const sim::SweepProblem& p) {
  if (!p.forward_ok) {
    return Hex(p.address) + "  does not translate";
  }
  if (!p.back_ok) {
    return Hex(p.address) + "  " + CoordinatesText(p.coordinates) + "  does not translate back";
  }
  return Hex(p.address) + "  " + CoordinatesText(p.coordinates) + "  comes back as " + Hex(p.back);
}

sim::SweepResult Sweep(const AddressDecodeRegisters& registers, uint64_t stride, unsigned jobs) {
  // The progress text rewrites its line with carriage returns, which would clutter a log file, so
  // it is shown on a terminal only.
  const bool terminal = isatty(STDERR_FILENO) != 0;
  sim::SweepProgress progress;
  if (terminal) {
    progress = [](uint64_t done, uint64_t total) {
      // A total of 0 counts as finished, which also avoids dividing by it.
      const unsigned percent = total == 0 ? 100 : static_cast<unsigned>(done * 100 / total);
      std::fprintf(stderr, "\rchecking lines: %3u%%", percent);
      std::fflush(stderr);
    };
  }
  sim::SweepResult result = sim::SweepRoundTrip(registers, stride, kProblemsKept, progress, jobs);
  if (terminal) {
    // Blanks out the progress text: "checking lines: 100%" is 20 characters, and 24 spaces cover
    // it.
    std::fprintf(stderr, "\r%*s\r", 24, "");
  }
  return result;
}

// The stride --check sweeps with: the one given, or one that keeps about 2^26 lines.
uint64_t SweepStride(uint64_t lines, uint64_t stride_option) {
  if (stride_option != 0) {
    return stride_option;
  }
  // Setting the lowest bit makes the stride odd. For 2^28 lines the quotient is 4 and the stride
  // becomes 5, about 54 million lines. A stride of 4 would visit only line numbers whose two
  // lowest bits are 0 and leave the other patterns of those address bits unchecked.
  return lines <= kFullSweepLines ? 1 : (lines / kFullSweepLines) | 1;
}

void PrintCheckJson(const sim::SweepResult& result, uint64_t stride) {
  nlohmann::ordered_json j;
  j["schema_version"] = kJsonSchemaVersion;
  j["checked"] = result.checked;
  j["stride"] = stride;
  // This is the full count, so it can be larger than the length of first_problems.
  j["problems"] = result.problems;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const sim::SweepProblem& p : result.first_problems) {
    list.push_back(ProblemJson(p));
  }
  j["first_problems"] = list;
  std::cout << DumpJson(j) << "\n";
}

void PrintCheckText(const sim::SweepResult& result, uint64_t stride) {
  for (const sim::SweepProblem& p : result.first_problems) {
    std::cout << ProblemText(p) << "\n";
  }
  // With 40 problems and 32 kept, this prints "... and 8 more".
  if (result.problems > result.first_problems.size()) {
    std::cout << "... and " << result.problems - result.first_problems.size() << " more\n";
  }
  std::cout << "checked " << result.checked << (result.checked == 1 ? " line (" : " lines (")
            << StrideText(stride) << "): "
            << (result.problems == 0 ? "all come back"
                                     : std::to_string(result.problems) + " do not come back")
            << "\n";
}

int RunCheck(const AddressDecodeRegisters& registers, const CheckSettings& settings, bool json) {
  // The number of 64-byte lines below the top of memory. A masked Tom of 0x100000000 gives 2^26
  // lines.
  const uint64_t lines = (registers.Tom & kHostBridgeMemoryMapAddressMask) >> kLineShift;
  if (lines == 0) {
    PrintError("--check: nothing to check: Tom is " + Hex(registers.Tom) +
               ", the configuration holds no memory");
    return kExitFailed;
  }
  const uint64_t stride = SweepStride(lines, settings.stride);
  // A stride beyond the configuration reaches line 0 only, as a stride of `lines` does; the
  // sweep gets the smaller one, so that its chunk arithmetic stays far from 2^64.
  const sim::SweepResult result = Sweep(registers, std::min(stride, lines),
                                        settings.jobs == 0 ? sim::AvailableCores() : settings.jobs);
  // Compares the sweep's own count with the number the stride should reach. A sweep that stopped
  // short fails here even if it found no problem, so a partial check cannot pass for a whole one.
  if (result.checked != sim::CountOfSteps(lines, stride)) {
    PrintError("--check: the sweep checked " + std::to_string(result.checked) + " of the " +
               std::to_string(sim::CountOfSteps(lines, stride)) + " lines the stride reaches");
    return kExitFailed;
  }
  if (json) {
    PrintCheckJson(result, stride);
  } else {
    PrintCheckText(result, stride);
  }
  return result.problems == 0 && result.checked > 0 ? kExitSuccess : kExitFailed;
}

// A --stride or --jobs value: a number in [minimum, maximum], given with --check only.
bool ParseCheckNumber(const std::string& option, const std::string& text, bool check,
                      uint64_t minimum, uint64_t maximum, uint64_t* value, std::string* error) {
  // Refuses the option outright, so that a forgotten --check is noticed and the number is not
  // silently ignored.
  if (!check) {
    *error = option + " works with --check only";
    return false;
  }
  std::string why;
  if (!sim::ParseNumberText(text, value, &why)) {
    *error = option + ": " + Printable(why);
    return false;
  }
  // The stride message names just the lower bound, because its upper bound is the largest 64-bit
  // value and cannot be exceeded.
  if (*value < minimum || *value > maximum) {
    *error = option + ": " + std::to_string(*value) + " is not " +
             (option == "--stride" ? std::string("a stride: give 1 or more")
                                   : "a number of threads: give 1 to " + std::to_string(maximum));
    return false;
  }
  return true;
}

// Checks the combination of options before anything runs; false with *error for a bad one.
bool CheckOptionCombination(const TranslateOptions& options, const std::vector<std::string>& inputs,
                            CheckSettings* settings, std::string* error) {
  *settings = {};
  if (!options.stride.empty() && !ParseCheckNumber("--stride", options.stride, options.check, 1,
                                                   UINT64_MAX, &settings->stride, error)) {
    return false;
  }
  uint64_t jobs = 0;
  if (!options.jobs.empty() &&
      !ParseCheckNumber("--jobs", options.jobs, options.check, 1, kMaxJobs, &jobs, error)) {
    return false;
  }
  // kMaxJobs bounds the value, so the narrowing loses nothing. It stays 0 when --jobs is absent,
  // and RunCheck then uses the available cores.
  settings->jobs = static_cast<unsigned>(jobs);
  // The board has already been removed from inputs, so "board.toml --check" passes and anything
  // left over is an address.
  if (options.check && (!inputs.empty() || !options.dram.empty())) {
    *error = "--check sweeps the whole configuration: it takes no ADDRESS and no --dram";
    return false;
  }
  return true;
}

// The register values to translate with: --registers, or the board's memory population.
// Removes the board argument from *inputs.
bool ChooseRegisters(const TranslateOptions& options, std::vector<std::string>* inputs,
                     AddressDecodeRegisters* registers) {
  // Just the first argument can be a board; a board name in a later position is parsed as an
  // address and refused as malformed.
  const bool board_given = !inputs->empty() && LooksLikeBoard(inputs->front());
  if (options.registers_given) {
    if (board_given) {
      PrintError("give a BOARD or --registers, not both (" + Quoted(inputs->front()) +
                 " is not an address)");
      return false;
    }
    std::string error;
    if (!ParseRegisters(options.registers, registers, &error)) {
      PrintError(error);
      return false;
    }
    return true;
  }
  // Stays empty when no board is given, which selects the built-in default board.
  std::string board_path;
  if (board_given) {
    board_path = inputs->front();
    inputs->erase(inputs->begin());
  }
  sim::Board board;
  if (!LoadBoardArgument(board_path, &board)) {
    return false;
  }
  *registers = sim::DecodeRegistersOf(board.memory);
  return true;
}

// Works on a copy of the arguments, because ChooseRegisters erases the board from the list. Bad
// registers, a bad board or a bad option combination end the run before anything is translated.
int RunTranslate(const TranslateOptions& options) {
  std::vector<std::string> inputs = options.arguments;
  AddressDecodeRegisters registers = {};
  if (!ChooseRegisters(options, &inputs, &registers)) {
    return kExitBadInput;
  }
  CheckSettings settings;
  std::string error;
  if (!CheckOptionCombination(options, inputs, &settings, &error)) {
    PrintError(error);
    return kExitBadInput;
  }
  if (options.check) {
    return RunCheck(registers, settings, options.json);
  }

  // Every argument is parsed before any is translated: a malformed one is a bad argument, and
  // nothing is printed for the others. --dram values come first, then the addresses.
  struct Argument {
    std::string text;
    bool dram;
  };
  std::vector<Argument> arguments;
  for (const std::string& text : options.dram) {
    arguments.push_back({text, true});
  }
  for (const std::string& text : inputs) {
    arguments.push_back({text, false});
  }
  bool malformed = false;
  for (const Argument& argument : arguments) {
    const TranslateRecord record = ParseTranslateInput(argument.text, 0, argument.dram);
    if (record.outcome == InputOutcome::kMalformed) {
      PrintError(std::string(argument.dram ? "--dram: " : "") + RecordErrorText(record));
      malformed = true;
    }
  }
  if (malformed) {
    return kExitBadInput;
  }

  InputOutcome worst = InputOutcome::kTranslated;
  // Standard input is read just when there are neither addresses nor --dram values; the loop below
  // then has nothing to do.
  if (arguments.empty()) {
    worst = TranslateStream(registers, std::cin, options.json, std::cout, std::cerr);
  }
  for (const Argument& argument : arguments) {
    // Parses the text a second time, now with the translation. A failure does not stop the loop,
    // so the arguments after it still get their results.
    const TranslateRecord record = TranslateInput(registers, argument.text, 0, argument.dram);
    WriteRecord(record, options.json, std::cout, std::cerr);
    worst = Worse(worst, record.outcome);
  }
  switch (worst) {
    case InputOutcome::kTranslated:
      return kExitSuccess;
    case InputOutcome::kFailed:
      return kExitFailed;
    case InputOutcome::kMalformed:
      return kExitBadInput;
  }
  // Reached only if worst holds a value outside the three cases above.
  return kExitBadInput;
}

}  // namespace

void RegisterTranslateCommand(CLI::App& app) {
  // Shared with the callback, which runs after this function has returned; the parser writes into
  // the fields until then.
  auto options = std::make_shared<TranslateOptions>();
  CLI::App* translate = app.add_subcommand(
      "translate",
      "Translate system addresses to DRAM coordinates (channel, DIMM, rank, bank group, bank, "
      "row, column) and back");
  // Board and addresses share one positional list, because the parser cannot tell them apart.
  // LooksLikeBoard decides later.
  translate->add_option("ARGS", options->arguments,
                        "[BOARD] ADDRESS...: a board file (default: the built-in board) and "
                        "system addresses (0x... hex or decimal); without addresses and --dram, "
                        "one address or coordinate list per line is read from standard input");
  // A vector option in CLI11 takes further values that follow it. Turning extra arguments off
  // limits each --dram to one value, so an address after it stays a positional argument.
  translate
      ->add_option("--dram", options->dram,
                   "DRAM coordinates channel,dimm,rank,bankgroup,bank,row,column to turn "
                   "into a system address (repeatable)")
      ->allow_extra_args(false);
  CLI::Option* registers =
      translate->add_option("--registers", options->registers,
                            "register values NAME=VALUE,... instead of a board (Tolud, RemapBase, "
                            "RemapLimit, Tom, ChannelHash, InterChannelDecode, "
                            "IntraChannelDecode0, IntraChannelDecode1, DimmDecode0, DimmDecode1; "
                            "each at most once, unnamed ones are 0)");
  translate->add_flag("--json", options->json,
                      "One JSON object per input (JSON Lines), or one for --check");
  translate->add_flag("--check", options->check,
                      "Round-trip every line of the configuration (a stride for large ones) "
                      "and report the lines that do not come back; takes no addresses");
  translate
      ->add_option("--stride", options->stride,
                   "With --check: check every Nth line, N at least 1 (default: every line up to "
                   "4 GB, then about 2^26 lines)")
      ->type_name("N");
  translate
      ->add_option("--jobs", options->jobs,
                   "With --check: threads to sweep with, 1 to 1024 (default: the available "
                   "cores)")
      ->type_name("N");
  translate->callback([options, registers]() {
    // The count tells --registers "" from an absent option, which the string alone cannot, as it
    // is empty in both cases.
    options->registers_given = registers->count() > 0;
    SetExitCode(RunTranslate(*options));
  });
}

}  // namespace sadxe
