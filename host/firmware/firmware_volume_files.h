// The contents of the simulated firmware volumes: files of raw sections, each section with the
// warning status ReadSection returns with it. A board fills these; FirmwareVolumes serves them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/platform/uefi_base.h"

namespace sim {

struct FirmwareSectionSpec {
  std::vector<uint8_t> data;
  std::string source;               // where the bytes came from, for reports
  EFI_STATUS status = EFI_SUCCESS;  // a warning status ReadSection returns with this section
};

struct FirmwareFileSpec {
  EFI_GUID guid{};
  std::string name;
  std::vector<FirmwareSectionSpec> raw_sections;
  EFI_STATUS read_file_status = EFI_SUCCESS;  // a warning ReadFile returns for this file
};

struct FirmwareVolumeSpec {
  std::vector<FirmwareFileSpec> files;
};

}  // namespace sim
