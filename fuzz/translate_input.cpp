// `sadxe translate` reads addresses and DRAM coordinates from its arguments and from standard
// input, both from users: any bytes must come back as a record or an error, never a crash, and
// every JSON record must be valid JSON that keeps its input. The input is used three ways: as the
// whole of standard input (text and JSON), and its first line as an ADDRESS and as a --dram
// argument.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "host/board/board_loader.h"
#include "host/text/number_text.h"
#include "tools/sadxe/report_format.h"
#include "tools/sadxe/translate_input.h"

namespace {

const AddressDecodeRegisters& DefaultRegisters() {
  static const AddressDecodeRegisters registers =
      sim::DecodeRegistersOf(sim::DefaultBoard().memory);
  return registers;
}

// Every line a JSON run printed is one valid JSON object with the keys of a record.
void CheckJsonLines(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.contains("input") || !record["input"].is_string() ||
        !record.contains("ok") || record["schema_version"] != sadxe::kJsonSchemaVersion) {
      __builtin_trap();
    }
  }
}

// A number the parser accepts comes back as the same number from its own hex form.
void CheckNumberRoundTrip(const std::string& text) {
  uint64_t value = 0;
  std::string why;
  if (!sim::ParseNumberText(text, &value, &why)) {
    if (why.empty()) {
      __builtin_trap();
    }
    return;
  }
  uint64_t again = 0;
  if (!sim::ParseNumberText(sadxe::Hex(value), &again, &why) || again != value) {
    __builtin_trap();
  }
}

void CheckArgument(const std::string& text, bool dram) {
  const sadxe::TranslateRecord record = sadxe::TranslateInput(DefaultRegisters(), text, 0, dram);
  if (record.outcome != sadxe::InputOutcome::kTranslated && record.error.empty()) {
    __builtin_trap();  // every failure says why
  }
  const std::string json = sadxe::DumpJson(sadxe::RecordJson(record));
  CheckJsonLines(json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (bool json : {false, true}) {
    std::istringstream in(input);
    std::ostringstream out, err;
    sadxe::TranslateStream(DefaultRegisters(), in, json, out, err);
    if (json) {
      CheckJsonLines(out.str());
    }
  }
  const std::string first_line = input.substr(0, input.find('\n'));
  CheckNumberRoundTrip(first_line);
  CheckArgument(first_line, false);
  CheckArgument(first_line, true);
  return 0;
}
