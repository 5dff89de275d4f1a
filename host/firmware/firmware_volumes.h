// Firmware volumes of the simulated platform: one EFI_FIRMWARE_VOLUME2_PROTOCOL per board volume,
// each on its own handle, holding files of raw sections. ReadFile with a null Buffer reports a
// file's presence and size; with a null *Buffer it allocates the file's image on the caller's
// behalf (the caller must free it), as PI gives the service; ReadSection(EFI_SECTION_RAW, Instance)
// returns a section in a buffer it allocates on the driver's behalf (the driver must free it),
// EFI_NOT_FOUND past the last section, and the warning status the board gives the section.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "driver/platform/protocols/firmware_volume2.h"
#include "host/firmware/firmware_volume_files.h"

namespace sim {

class DxeEnvironment;

// One ReadSection call, for tests and reports.
struct SectionReadRecord {
  size_t volume = 0;
  EFI_GUID file{};
  UINTN instance = 0;
  EFI_STATUS status = EFI_SUCCESS;
  uint64_t buffer = 0;  // the buffer allocated for the caller, 0 when none
};

class FirmwareVolumes {
 public:
  // The volumes' interfaces live in the arena as platform allocations of dxe.
  FirmwareVolumes(const std::vector<FirmwareVolumeSpec>& volumes, DxeEnvironment& dxe);
  FirmwareVolumes(const FirmwareVolumes&) = delete;
  FirmwareVolumes& operator=(const FirmwareVolumes&) = delete;

  // Installs each volume's protocol on a new handle, in board order.
  void Install();
  size_t count() const { return volumes_.size(); }
  EFI_FIRMWARE_VOLUME2_PROTOCOL* protocol(size_t index) const;

  const std::vector<SectionReadRecord>& section_reads() const { return section_reads_; }
  size_t read_file_calls() const { return read_file_calls_; }

  // The protocol services of volume `index`.
  EFI_STATUS ReadFile(size_t index, const EFI_GUID* name, VOID** buffer, UINTN* size,
                      EFI_FV_FILETYPE* type, EFI_FV_FILE_ATTRIBUTES* attributes,
                      UINT32* authentication);
  EFI_STATUS ReadSection(size_t index, const EFI_GUID* name, EFI_SECTION_TYPE type, UINTN instance,
                         VOID** buffer, UINTN* size, UINT32* authentication);

 private:
  const FirmwareFileSpec* FindFile(size_t index, const EFI_GUID* name) const;

  DxeEnvironment& dxe_;
  std::vector<FirmwareVolumeSpec> volumes_;
  std::vector<EFI_FIRMWARE_VOLUME2_PROTOCOL*> protocols_;
  std::vector<SectionReadRecord> section_reads_;
  size_t read_file_calls_ = 0;
};

}  // namespace sim
