#include "tools/sadxe/translate_command.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/board/memory_board.h"
#include "tools/sadxe/commands.h"

namespace sadxe {

namespace {

struct TranslateOptions {
  std::vector<std::string> arguments;  // [BOARD] ADDRESS...
  std::vector<std::string> dram;
  std::string registers;
  bool json = false;
  bool check = false;
  uint64_t stride = 0;  // 0: every line up to 2^26 lines, else a stride that keeps ~2^26
};

constexpr int kExitFailed = 1;
constexpr int kExitBadArguments = 2;
constexpr uint64_t kFullSweepLines = 1ULL << 26;

// "0x..." hex or decimal, the whole text.
std::optional<uint64_t> ParseNumber(const std::string& text) {
  if (text.empty()) {
    return std::nullopt;
  }
  int base = 10;
  size_t start = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  if (text[start] == '-' || text[start] == '+') {
    return std::nullopt;
  }
  try {
    size_t used = 0;
    const uint64_t value = std::stoull(text.substr(start), &used, base);
    if (start + used != text.size()) {
      return std::nullopt;
    }
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream stream(text);
  while (std::getline(stream, part, separator)) {
    parts.push_back(part);
  }
  if (!text.empty() && text.back() == separator) {
    parts.push_back("");
  }
  return parts;
}

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) {
    return "";
  }
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

bool ParseRegisters(const std::string& text, AddressDecodeRegisters* out, std::string* error) {
  *out = {};
  for (const std::string& raw : Split(text, ',')) {
    const std::string item = Trim(raw);
    const size_t equals = item.find('=');
    if (equals == std::string::npos) {
      *error = "--registers: '" + item + "' is not NAME=VALUE";
      return false;
    }
    const std::string name = Trim(item.substr(0, equals));
    const std::optional<uint64_t> value = ParseNumber(Trim(item.substr(equals + 1)));
    if (!value) {
      *error = "--registers: the value of " + name + " is not a number";
      return false;
    }
    if (!sim::SetDecodeRegister(out, name, *value)) {
      std::string names;
      for (const char* n : sim::kDecodeRegisterNames) {
        names += std::string(names.empty() ? "" : ", ") + n;
      }
      *error = "--registers: '" + name + "' is not a register of " + names +
               ", or its value is too wide";
      return false;
    }
  }
  return true;
}

bool ParseDram(const std::string& text, sim::DramCoordinates* out, std::string* error) {
  const std::vector<std::string> parts = Split(text, ',');
  if (parts.size() != 7) {
    *error = "'" + text + "' is not channel,dimm,rank,bankgroup,bank,row,column";
    return false;
  }
  uint64_t v[7];
  const uint64_t limits[7] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFF};
  for (int i = 0; i < 7; ++i) {
    const std::optional<uint64_t> value = ParseNumber(Trim(parts[i]));
    if (!value || *value > limits[i]) {
      *error = "'" + text + "': field " + std::to_string(i + 1) + " is not a number in range";
      return false;
    }
    v[i] = *value;
  }
  out->channel = static_cast<uint16_t>(v[0]);
  out->dimm = static_cast<uint16_t>(v[1]);
  out->rank = static_cast<uint16_t>(v[2]);
  out->bank_group = static_cast<uint16_t>(v[3]);
  out->bank = static_cast<uint16_t>(v[4]);
  out->row = static_cast<uint32_t>(v[5]);
  out->column = static_cast<uint16_t>(v[6]);
  return true;
}

bool InMmioHole(const AddressDecodeRegisters& r, uint64_t address) {
  const uint64_t tolud = r.Tolud & kToludMask;
  const uint64_t base = r.RemapBase & kMemoryMapMask;
  const uint64_t limit = (r.RemapLimit & kMemoryMapMask) | kRemapLimitLowBits;
  if (limit <= base || (address >= base && address <= limit)) {
    return false;
  }
  return address >= tolud && address <= tolud + (limit - base);
}

std::string CoordinatesText(const sim::DramCoordinates& c) {
  return "channel " + std::to_string(c.channel) + "  dimm " + std::to_string(c.dimm) + "  rank " +
         std::to_string(c.rank) + "  bank group " + std::to_string(c.bank_group) + "  bank " +
         std::to_string(c.bank) + "  row " + std::to_string(c.row) + "  column " +
         std::to_string(c.column);
}

nlohmann::json Record(std::optional<uint64_t> address, bool ok,
                      const std::optional<sim::DramCoordinates>& c, const std::string& error) {
  nlohmann::json j;
  j["address"] = address ? nlohmann::json(*address) : nlohmann::json(nullptr);
  j["ok"] = ok;
  const char* keys[] = {"channel", "dimm", "rank", "bank_group", "bank", "row", "column"};
  for (const char* key : keys) {
    j[key] = nullptr;
  }
  if (c) {
    j["channel"] = c->channel;
    j["dimm"] = c->dimm;
    j["rank"] = c->rank;
    j["bank_group"] = c->bank_group;
    j["bank"] = c->bank;
    j["row"] = c->row;
    j["column"] = c->column;
  }
  if (!ok) {
    j["error"] = error;
  }
  return j;
}

class Translator {
 public:
  Translator(const AddressDecodeRegisters& registers, bool json)
      : registers_(registers), json_(json) {}

  // One input: a system address, or channel,dimm,... when it holds commas.
  void Input(const std::string& text) {
    if (text.find(',') != std::string::npos) {
      Reverse(text);
    } else {
      Forward(text);
    }
  }

  void Forward(const std::string& text) {
    const std::optional<uint64_t> address = ParseNumber(text);
    if (!address) {
      Fail(std::nullopt, std::nullopt, "'" + text + "' is not an address");
      return;
    }
    sim::DramCoordinates c;
    if (!sim::SystemToDram(registers_, *address, &c)) {
      Fail(address, std::nullopt,
           InMmioHole(registers_, *address)
               ? "lies in the MMIO hole below 4 GB"
               : "is not populated DRAM in this configuration (beyond the memory, or a row the "
                 "devices do not have)");
      return;
    }
    if (json_) {
      std::cout << Record(address, true, c, "").dump() << "\n";
    } else {
      std::cout << Hex(*address) << "  " << CoordinatesText(c) << "\n";
    }
  }

  void Reverse(const std::string& text) {
    sim::DramCoordinates c;
    std::string error;
    if (!ParseDram(text, &c, &error)) {
      Fail(std::nullopt, std::nullopt, error);
      return;
    }
    uint64_t address = 0;
    if (!sim::DramToSystem(registers_, c, &address)) {
      Fail(std::nullopt, c,
           "names no DRAM location in this configuration (check the channel, DIMM slot, rank, "
           "bank group, bank, and the row and column limits of the DIMM)");
      return;
    }
    if (json_) {
      std::cout << Record(address, true, c, "").dump() << "\n";
    } else {
      std::cout << CoordinatesText(c) << "  " << Hex(address) << "\n";
    }
  }

  bool failed() const { return failed_; }

 private:
  void Fail(std::optional<uint64_t> address, const std::optional<sim::DramCoordinates>& c,
            const std::string& why) {
    failed_ = true;
    if (json_) {
      std::cout << Record(address, false, c, why).dump() << "\n";
      return;
    }
    std::cout.flush();
    std::string subject = address ? Hex(*address) : std::string();
    if (!address && c) {
      subject = CoordinatesText(*c);
    }
    std::cerr << "sadxe translate: " << (subject.empty() ? "" : subject + " ") << why << "\n";
  }

  AddressDecodeRegisters registers_;
  bool json_;
  bool failed_ = false;
};

int RunCheck(const AddressDecodeRegisters& registers, const TranslateOptions& options) {
  const uint64_t lines = (registers.Tom & kMemoryMapMask) >> kLineShift;
  uint64_t stride = options.stride;
  if (stride == 0) {
    stride = lines <= kFullSweepLines ? 1 : (lines / kFullSweepLines) | 1;
  }
  const bool terminal = isatty(STDERR_FILENO) != 0;
  sim::SweepProgress progress;
  if (terminal) {
    progress = [](uint64_t done, uint64_t total) {
      const unsigned percent = total == 0 ? 100 : static_cast<unsigned>(done * 100 / total);
      std::fprintf(stderr, "\rchecking lines: %3u%%", percent);
      std::fflush(stderr);
    };
  }
  const sim::SweepResult result = sim::SweepRoundTrip(registers, stride, 32, progress);
  if (terminal) {
    std::fprintf(stderr, "\r%*s\r", 24, "");
  }
  if (options.json) {
    nlohmann::json j;
    j["checked"] = result.checked;
    j["stride"] = stride;
    j["problems"] = result.problems;
    nlohmann::json list = nlohmann::json::array();
    for (const sim::SweepProblem& p : result.first_problems) {
      nlohmann::json item = Record(p.address, p.forward_ok && p.back_ok && p.back == p.address,
                                   p.forward_ok ? std::optional(p.coordinates) : std::nullopt,
                                   p.forward_ok ? "does not come back" : "does not translate");
      if (p.forward_ok && p.back_ok) {
        item["back"] = p.back;
      }
      list.push_back(item);
    }
    j["first_problems"] = list;
    std::cout << j.dump() << "\n";
  } else {
    for (const sim::SweepProblem& p : result.first_problems) {
      if (!p.forward_ok) {
        std::cout << Hex(p.address) << "  does not translate\n";
      } else if (!p.back_ok) {
        std::cout << Hex(p.address) << "  " << CoordinatesText(p.coordinates)
                  << "  does not translate back\n";
      } else {
        std::cout << Hex(p.address) << "  " << CoordinatesText(p.coordinates) << "  comes back as "
                  << Hex(p.back) << "\n";
      }
    }
    if (result.problems > result.first_problems.size()) {
      std::cout << "... and " << result.problems - result.first_problems.size() << " more\n";
    }
    std::cout << "checked " << result.checked << " lines"
              << (stride == 1 ? " (every line)" : " (every " + std::to_string(stride) + "th)")
              << ": "
              << (result.problems == 0 ? "all come back"
                                       : std::to_string(result.problems) + " do not come back")
              << "\n";
  }
  return result.problems == 0 ? 0 : kExitFailed;
}

int RunTranslate(const TranslateOptions& options) {
  std::vector<std::string> addresses = options.arguments;
  AddressDecodeRegisters registers = {};
  if (!options.registers.empty()) {
    std::string error;
    if (!ParseRegisters(options.registers, &registers, &error)) {
      std::cerr << "sadxe translate: " << error << "\n";
      return kExitBadArguments;
    }
  } else {
    std::string board_path;
    if (!addresses.empty() && !ParseNumber(addresses.front()) &&
        addresses.front().find(',') == std::string::npos) {
      board_path = addresses.front();
      addresses.erase(addresses.begin());
    }
    sim::Board board;
    if (!LoadBoardArgument(board_path, &board)) {
      return kExitBadArguments;
    }
    registers = sim::DecodeRegistersOf(board.memory);
  }

  if (options.check) {
    return RunCheck(registers, options);
  }
  Translator translator(registers, options.json);
  for (const std::string& dram : options.dram) {
    translator.Reverse(dram);
  }
  for (const std::string& address : addresses) {
    translator.Input(address);
  }
  if (options.dram.empty() && addresses.empty()) {
    std::string line;
    while (std::getline(std::cin, line)) {
      const std::string text = Trim(line);
      if (text.empty() || text[0] == '#') {
        continue;
      }
      translator.Input(text);
    }
  }
  return translator.failed() ? kExitFailed : 0;
}

}  // namespace

void RegisterTranslateCommand(CLI::App& app) {
  auto options = std::make_shared<TranslateOptions>();
  CLI::App* translate = app.add_subcommand(
      "translate",
      "Translate system addresses to DRAM coordinates (channel, DIMM, rank, bank group, bank, "
      "row, column) and back");
  translate->add_option("ARGS", options->arguments,
                        "[BOARD] ADDRESS...: a board file (default: the built-in board) and "
                        "system addresses (0x... or decimal); without addresses and --dram, "
                        "one address per line is read from standard input");
  translate
      ->add_option("--dram", options->dram,
                   "DRAM coordinates channel,dimm,rank,bankgroup,bank,row,column to turn "
                   "into a system address (repeatable)")
      ->allow_extra_args(false);
  translate->add_option("--registers", options->registers,
                        "register values NAME=VALUE,... instead of a board (Tolud, RemapBase, "
                        "RemapLimit, Tom, ChannelHash, InterChannelDecode, IntraChannelDecode0, "
                        "IntraChannelDecode1, DimmDecode0, DimmDecode1; unnamed ones are 0)");
  translate->add_flag("--json", options->json, "One JSON object per input");
  translate->add_flag("--check", options->check,
                      "Round-trip every line of the configuration (a stride for large ones) "
                      "and report the lines that do not come back");
  translate->add_option("--stride", options->stride,
                        "With --check: check every Nth line (default: every line up to 4 GB, "
                        "then about 2^26 lines)");
  translate->callback([options]() { SetExitCode(RunTranslate(*options)); });
}

}  // namespace sadxe
