/*
 * Builds named byte strings from the project's own constants and writes them as libFuzzer
 * dictionary lines. The entry helpers turn text, GUIDs and integers into the bytes as they lie in
 * memory, the group functions collect them, and a target joins the groups it needs and hands them
 * to the writer, which ends the process once it has written.
 */
#include "fuzz/support/dictionary.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "driver/acpi/ssdt.h"
#include "host/inputs/input_layouts.h"

namespace fuzz {
namespace {

namespace layout = sim::layout;

// Every byte is escaped, printable or not, so quotes and backslashes need no special case. The 5
// chars hold the backslash, the x, two digits and the terminator.
std::string Escaped(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (uint8_t byte : bytes) {
    char escaped[5];
    std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
    text += escaped;
  }
  return text;
}

DictionaryEntry OemTableIdEntry(const std::string& name, uint64_t id) {
  std::vector<uint8_t> bytes(sizeof(id));
  std::memcpy(bytes.data(), &id, sizeof(id));
  return DictionaryEntry{name, bytes};
}

}  // namespace

DictionaryEntry TextEntry(const std::string& name, const std::string& text) {
  return DictionaryEntry{name, std::vector<uint8_t>(text.begin(), text.end())};
}

// Copies the GUID as the struct lies in memory, the same bytes a memcmp against a GUID in a table
// would see.
DictionaryEntry GuidEntry(const std::string& name, const EFI_GUID& guid) {
  std::vector<uint8_t> bytes(sizeof(guid));
  std::memcpy(bytes.data(), &guid, sizeof(guid));
  return DictionaryEntry{name, bytes};
}

// The low byte comes first whatever the host's order: 0xAA55 gives 55 AA, written as \x55\xAA.
DictionaryEntry Le16Entry(const std::string& name, uint16_t value) {
  return DictionaryEntry{name, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}};
}

Dictionary HobEntries() {
  return {
      GuidEntry("sa_data_hob", layout::SaDataHob::kGuid),
      GuidEntry("ioapic_hpet_hob", layout::IoApicHpetHob::kGuid),
      GuidEntry("legacy_boot_hob", layout::LegacyBootHob::kGuid),
      GuidEntry("timer_calibration_hob", layout::TimerCalibrationHob::kGuid),
      Le16Entry("hob_type_guid_extension", layout::Hob::kTypeGuidExtension),
      Le16Entry("hob_type_end", layout::Hob::kTypeEndOfList),
  };
}

Dictionary ConfigBlockEntries() {
  return {
      GuidEntry("graphics_config", layout::GraphicsConfig::kGuid),
      GuidEntry("pcie_config", layout::PcieConfig::kGuid),
      GuidEntry("sa_misc_config", layout::SaMiscConfig::kGuid),
      GuidEntry("switchable_graphics_config", layout::SwitchableGraphicsConfig::kGuid),
  };
}

Dictionary AcpiEntries() {
  return {
      TextEntry("dmar", "DMAR"),
      TextEntry("ssdt", "SSDT"),
      OemTableIdEntry("sa_ssdt", kSaSsdtOemTableId),
      OemTableIdEntry("peg_ssdt", kPegSsdtOemTableId),
      OemTableIdEntry("sg_peg_ssdt", kSgPegOemTableId),
      OemTableIdEntry("sg_rp_ssdt", kSgRpSsdtOemTableId),
  };
}

Dictionary RomEntries() {
  return {
      Le16Entry("rom_signature", 0xAA55),
      TextEntry("pci_data", "PCIR"),
      TextEntry("vbt", "$VBT"),
  };
}

Dictionary Joined(const std::vector<Dictionary>& parts) {
  Dictionary joined;
  for (const Dictionary& part : parts) {
    joined.insert(joined.end(), part.begin(), part.end());
  }
  return joined;
}

// Returns only when the variable is unset or empty; otherwise it exits with 0 or 1, so nothing the
// caller does afterwards runs.
void WriteDictionaryIfAsked(const Dictionary& dictionary) {
  const char* path = std::getenv("SADXE_FUZZ_WRITE_DICT");
  if (path == nullptr || *path == '\0') {
    return;
  }
  std::ofstream out(path);
  for (const DictionaryEntry& entry : dictionary) {
    out << entry.name << "=\"" << Escaped(entry.bytes) << "\"\n";
  }
  // Closing flushes the buffered text, so the one test below catches a failed open, write or
  // flush.
  out.close();
  if (!out) {
    std::fprintf(stderr, "fuzz: cannot write %s\n", path);
    std::exit(1);
  }
  std::exit(0);
}

}  // namespace fuzz
