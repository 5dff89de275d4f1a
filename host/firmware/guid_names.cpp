// Text form of GUIDs and short names for the GUIDs this project meets.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "host/firmware/dxe_state.h"

namespace sim {
namespace {

// The text must use upper-case digits and dashes exactly as GuidToString prints them, because
// GuidName compares strings; an entry in lower case would never match.
struct NamedGuid {
  const char* text;
  const char* name;
};

// Protocols, configuration-table entries, event groups, configuration blocks, HOBs and firmware
// files the driver uses or the platform provides.
constexpr NamedGuid kNames[] = {
    // UEFI and PI.
    {"7739F24C-93D7-11D4-9A3A-0090273FC14D", "EFI_HOB_LIST"},
    {"05AD34BA-6F02-4214-952E-4DA0398E2BB9", "EFI_DXE_SERVICES_TABLE"},
    {"8868E871-E4F1-11D3-BC22-0080C73C8881", "EFI_ACPI_20_TABLE"},
    {"02CE967A-DD7E-4FFC-9EE7-810CF0470880", "EFI_END_OF_DXE_EVENT_GROUP"},
    {"7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B", "EFI_EVENT_GROUP_READY_TO_BOOT"},
    {"FFE06BDD-6107-46A6-7BB2-5A9C7EC5275C", "EFI_ACPI_TABLE_PROTOCOL"},
    {"70101EAF-0085-440C-B356-8EE36FEF24F0", "EFI_LEGACY_REGION2_PROTOCOL"},
    {"220E73B6-6BDB-4413-8405-B974B108619A", "EFI_FIRMWARE_VOLUME2_PROTOCOL"},
    {"30CFE3E7-3DE1-4586-BE20-DEABA1B3B793", "EFI_PCI_ENUMERATION_COMPLETE"},
    {"2F707EBB-4A1A-11D4-9A38-0090273FC14D", "EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL"},
    {"4CF5B200-68B8-4CA5-9EEC-B23E3F50029A", "EFI_PCI_IO_PROTOCOL"},
    {"26BACCB1-6F42-11D4-BCE7-0080C73C8881", "EFI_CPU_ARCH_PROTOCOL"},
    {"DB9A1E3D-45CB-4ABB-853B-E5387FDB2E2D", "EFI_LEGACY_BIOS_PROTOCOL"},
    {"11B34006-D85B-4D0A-A290-D5A571310EF7", "PCD_PROTOCOL"},
    // Protocols of this driver and of the platform modules around it.
    {"C6AA1F27-5597-4802-9F63-D62836598635", "SaPolicy"},
    {"149A10A5-9D06-4C6B-BE44-0892CE2061AC", "SaNvsAreaProtocol"},
    {"9E67AECF-4FBB-4C84-99A5-107340076DB4", "IgdOpRegionProtocol"},
    {"603DF7CA-1BA8-4C12-A98A-496DFE77EBDF", "AddressTranslationProtocol"},
    {"1861E089-CAA3-473E-8432-DC1F94C6C1A6", "PcieDeferralProtocol"},
    {"651B7EBD-CE13-41D0-82E5-A063ABBE9BB6", "GopVersionProtocol"},
    // Configuration blocks.
    {"34D93161-F78E-4915-ADC4-DB6716423924", "GraphicsConfig"},
    {"1ED2D6F1-A9D2-476E-8E74-ADD95B051082", "PcieConfig"},
    {"7CE5F5EF-4EF1-4F9F-8E29-5FF45F2FD8AF", "SaMiscConfig"},
    {"8DF0F30A-8156-4897-A218-1FD391BC4626", "SwitchableGraphicsConfig"},
    // HOBs.
    {"762FA2E6-EA3B-41C8-8C52-63766D7039E0", "SaDataHob"},
    {"99FD5E18-E262-4E6A-8266-77D0365FD63E", "IoApicHpetHob"},
    {"3FCA54F6-E1A2-4B20-BE76-926B4B48BFAA", "TimerCalibrationHob"},
    {"B3903068-7482-4424-BA4B-405F8FD7654E", "LegacyBootHob"},
    // Firmware files.
    {"CA89914D-2317-452E-B245-36C6FB77A9C6", "SaSsdt file"},
    {"E05B8635-E5C0-4D88-B629-19D6A2C6E92E", "PegSsdt file"},
    {"8DE8964F-2939-4B49-A348-F6B2B2DE4A42", "SgPeg file"},
    {"E3164526-690A-4E0D-B028-AEA16FE2BCF3", "SgRpSsdt file"},
    {"3C0ED5E2-91EA-4B94-820D-9DAF9A3BB4A2", "DMAR template file"},
};

// Reads exactly `digits` hex characters from position `at` and writes *value only when all of them
// are valid. It makes no length check: ParseGuid has already fixed the text at 36 characters, and
// every position it passes stays inside that.
bool ParseHex(const std::string& text, size_t at, int digits, uint64_t* value) {
  uint64_t result = 0;
  for (int i = 0; i < digits; ++i) {
    char c = text[at + i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
    // Shifts the digits so far up by one hex place and adds the new one: "3F" gives 3, then 3 * 16
    // + ('F' - 'A' + 10) = 63. toupper lets lower-case input through with the same value.
    result = result * 16 + (std::isdigit(static_cast<unsigned char>(c))
                                ? c - '0'
                                : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
  }
  *value = result;
  return true;
}

}  // namespace

// The buffer holds 36 characters and the terminator. Data4 is printed in array order, its first
// two bytes before the last dash.
std::string GuidToString(const EFI_GUID& guid) {
  char text[37];
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1,
                guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

// Accepts only the bare 36-character form, without braces or surrounding spaces. The result is
// built in `parsed` and copied at the end, so *guid keeps its old value on failure.
bool ParseGuid(const std::string& text, EFI_GUID* guid) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
      text[23] != '-') {
    return false;
  }
  uint64_t d1 = 0, d2 = 0, d3 = 0, byte = 0;
  EFI_GUID parsed{};
  if (!ParseHex(text, 0, 8, &d1) || !ParseHex(text, 9, 4, &d2) || !ParseHex(text, 14, 4, &d3)) {
    return false;
  }
  // The casts lose nothing: 8 hex digits fit in 32 bits and 4 digits in 16.
  parsed.Data1 = static_cast<UINT32>(d1);
  parsed.Data2 = static_cast<UINT16>(d2);
  parsed.Data3 = static_cast<UINT16>(d3);
  // Offsets of the Data4 digit pairs. Two pairs start at 19 and 21, the dash sits at 23, and the
  // remaining six pairs run from 24 to 34.
  const size_t kByteAt[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!ParseHex(text, kByteAt[i], 2, &byte)) {
      return false;
    }
    parsed.Data4[i] = static_cast<UINT8>(byte);
  }
  *guid = parsed;
  return true;
}

// Falls back to the GUID's own text when the table has no entry, so the result is printable for
// unknown GUIDs as well.
std::string GuidName(const EFI_GUID& guid) {
  std::string text = GuidToString(guid);
  for (const NamedGuid& named : kNames) {
    if (text == named.text) {
      return named.name;
    }
  }
  return text;
}

}  // namespace sim
