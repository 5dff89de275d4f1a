// libFuzzer dictionaries of the targets whose inputs hold magic values (signatures, GUIDs, HOB
// types), made from the definitions the project already has, so a GUID is written down once.
// Started with SADXE_FUZZ_WRITE_DICT=FILE, a target writes its dictionary there and exits; the
// build scripts do that to put <target>.dict beside each target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/platform/uefi_base.h"

namespace fuzz {

struct DictionaryEntry {
  std::string name;
  std::vector<uint8_t> bytes;
};
using Dictionary = std::vector<DictionaryEntry>;

DictionaryEntry TextEntry(const std::string& name, const std::string& text);
DictionaryEntry GuidEntry(const std::string& name, const EFI_GUID& guid);
DictionaryEntry Le16Entry(const std::string& name, uint16_t value);

// The shared groups: the GUID HOBs the driver reads and the HOB types of a list; the
// configuration blocks; the ACPI signatures and OEM table IDs the driver looks for; the option
// ROM and VBT signatures.
Dictionary HobEntries();
Dictionary ConfigBlockEntries();
Dictionary AcpiEntries();
Dictionary RomEntries();

Dictionary Joined(const std::vector<Dictionary>& parts);

// Called from LLVMFuzzerInitialize: writes the dictionary and exits when the variable is set.
void WriteDictionaryIfAsked(const Dictionary& dictionary);

}  // namespace fuzz
