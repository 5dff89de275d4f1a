/*
 * Serves firmware volumes held in memory through EFI_FIRMWARE_VOLUME2_PROTOCOL interfaces. The
 * constructor builds one interface per volume, and Install then publishes them in the protocol
 * database. A call arrives at a static service function, which finds the owning FirmwareVolumes
 * and the volume index behind the This pointer and forwards to ReadFile or ReadSection. Both look
 * the file up by GUID and either fill the caller's buffer or allocate one that the driver must
 * free. ReadSection also keeps a record of each call and its outcome.
 */
#include "host/firmware/firmware_volumes.h"

#include <algorithm>
#include <cstring>

#include "host/firmware/dxe.h"
#include "host/firmware/dxe_state.h"

namespace sim {

namespace {

// The interface with its owner and index behind it, so that the services find their volume
// from This.
struct VolumeInstance {
  // Must stay the first member: InstanceOf casts the protocol pointer straight to the whole
  // instance.
  EFI_FIRMWARE_VOLUME2_PROTOCOL protocol;
  FirmwareVolumes* owner;
  size_t index;
};

// Valid only for interfaces the constructor below built; a copy of the protocol structure alone
// would have no owner or index behind it.
const VolumeInstance* InstanceOf(const EFI_FIRMWARE_VOLUME2_PROTOCOL* self) {
  return reinterpret_cast<const VolumeInstance*>(self);
}

EFI_STATUS EFIAPI ReadFileService(const EFI_FIRMWARE_VOLUME2_PROTOCOL* self, const EFI_GUID* name,
                                  VOID** buffer, UINTN* size, EFI_FV_FILETYPE* type,
                                  EFI_FV_FILE_ATTRIBUTES* attributes, UINT32* authentication) {
  if (self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const VolumeInstance* instance = InstanceOf(self);
  return instance->owner->ReadFile(instance->index, name, buffer, size, type, attributes,
                                   authentication);
}

// The call stack macro has to expand in this function itself, because it takes the return address
// of the function it stands in. Moved into a helper or into FirmwareVolumes::ReadSection, it would
// record an address in this code instead of the driver's.
EFI_STATUS EFIAPI ReadSectionService(const EFI_FIRMWARE_VOLUME2_PROTOCOL* self,
                                     const EFI_GUID* name, EFI_SECTION_TYPE type,
                                     UINTN section_instance, VOID** buffer, UINTN* size,
                                     UINT32* authentication) {
  if (self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const VolumeInstance* instance = InstanceOf(self);
  // A section buffer the service allocates is the driver's: it records where the driver asked.
  CurrentDxe().set_call_stack(SADXE_SERVICE_CALL_STACK());
  return instance->owner->ReadSection(instance->index, name, type, section_instance, buffer, size,
                                      authentication);
}

// The volumes are read-only: the services the driver never calls refuse.
EFI_STATUS EFIAPI GetAttributesService(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, EFI_FV_ATTRIBUTES*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetAttributesService(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, EFI_FV_ATTRIBUTES*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI WriteFileService(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, UINT32,
                                   EFI_FV_WRITE_POLICY, VOID*) {
  return EFI_WRITE_PROTECTED;
}
EFI_STATUS EFIAPI GetNextFileService(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, VOID*, EFI_FV_FILETYPE*,
                                     EFI_GUID*, EFI_FV_FILE_ATTRIBUTES*, UINTN*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetInfoService(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, UINTN*,
                                 VOID*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetInfoService(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, UINTN,
                                 const VOID*) {
  return EFI_UNSUPPORTED;
}

// What ReadFile returns of a file: its sections' contents in order.
std::vector<uint8_t> FileImage(const FirmwareFileSpec& file) {
  std::vector<uint8_t> image;
  for (const FirmwareSectionSpec& section : file.raw_sections) {
    // The contents are joined without section headers or padding: sections of 10 and 6 bytes give
    // a 16-byte image with the second at offset 10.
    image.insert(image.end(), section.data.begin(), section.data.end());
  }
  return image;
}

}  // namespace

FirmwareVolumes::FirmwareVolumes(const std::vector<FirmwareVolumeSpec>& volumes,
                                 DxeEnvironment& dxe)
    : dxe_(dxe), volumes_(volumes) {
  for (size_t index = 0; index < volumes_.size(); ++index) {
    // Platform ownership keeps these instances out of the driver's leak report.
    auto* instance = static_cast<VolumeInstance*>(
        dxe_.AllocatePool(EfiBootServicesData, sizeof(VolumeInstance), Owner::kPlatform));
    std::memset(instance, 0, sizeof(*instance));
    instance->protocol.GetVolumeAttributes = GetAttributesService;
    instance->protocol.SetVolumeAttributes = SetAttributesService;
    instance->protocol.ReadFile = ReadFileService;
    instance->protocol.ReadSection = ReadSectionService;
    instance->protocol.WriteFile = WriteFileService;
    instance->protocol.GetNextFile = GetNextFileService;
    instance->protocol.GetInfo = GetInfoService;
    instance->protocol.SetInfo = SetInfoService;
    // The instance keeps a plain pointer to this object, so the object must stay alive and in
    // place for as long as the driver can call the interface.
    instance->owner = this;
    instance->index = index;
    protocols_.push_back(&instance->protocol);
  }
}

void FirmwareVolumes::Install() {
  for (EFI_FIRMWARE_VOLUME2_PROTOCOL* protocol : protocols_) {
    // No handle is passed, so each volume gets a new handle of its own, in volume order.
    // Installing also triggers protocol notifications, so driver code may already read from a
    // volume while later ones are still to be installed.
    dxe_.InstallProtocol(kEfiFirmwareVolume2ProtocolGuid, protocol);
  }
}

EFI_FIRMWARE_VOLUME2_PROTOCOL* FirmwareVolumes::protocol(size_t index) const {
  return index < protocols_.size() ? protocols_[index] : nullptr;
}

// Neither argument is checked: index must be a valid volume and name must not be null. If two
// files share a GUID, the first one is found.
const FirmwareFileSpec* FirmwareVolumes::FindFile(size_t index, const EFI_GUID* name) const {
  for (const FirmwareFileSpec& file : volumes_[index].files) {
    if (std::memcmp(&file.guid, name, sizeof(EFI_GUID)) == 0) {
      return &file;
    }
  }
  return nullptr;
}

EFI_STATUS FirmwareVolumes::ReadFile(size_t index, const EFI_GUID* name, VOID** buffer, UINTN* size,
                                     EFI_FV_FILETYPE* type, EFI_FV_FILE_ATTRIBUTES* attributes,
                                     UINT32* authentication) {
  // Counted before the argument checks, so refused calls count too.
  ++read_file_calls_;
  if (name == nullptr || size == nullptr || type == nullptr || attributes == nullptr ||
      authentication == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const FirmwareFileSpec* file = FindFile(index, name);
  if (file == nullptr) {
    return EFI_NOT_FOUND;
  }
  *type = EFI_FV_FILETYPE_FREEFORM;
  *attributes = 0;
  *authentication = 0;
  std::vector<uint8_t> image = FileImage(*file);
  // A null Buffer asks only for the type, attributes and size.
  if (buffer == nullptr) {
    *size = image.size();
    return file->read_file_status;
  }
  // A null *Buffer: the service allocates the file's image from pool and hands it to the
  // caller, who frees it.
  if (*buffer == nullptr) {
    // At least one byte is requested, so an empty file still yields a buffer and null can only
    // mean failure. As a driver allocation it is subject to fault injection and shows up as a leak
    // until it is freed.
    void* allocated =
        dxe_.AllocatePool(EfiBootServicesData, std::max<UINTN>(image.size(), 1), Owner::kDriver);
    if (allocated == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(allocated, image.data(), image.size());
    *buffer = allocated;
    *size = image.size();
    return file->read_file_status;
  }
  // The caller's buffer: as much as fits, and a warning when the file is longer.
  const UINTN copied = std::min<UINTN>(*size, image.size());
  std::memcpy(*buffer, image.data(), copied);
  *size = image.size();
  // Truncation takes precedence over the file's own warning. With room for 16 bytes and a 40-byte
  // file, 16 are copied, size becomes 40 and the caller gets EFI_WARN_BUFFER_TOO_SMALL; a buffer
  // of exactly 40 gets read_file_status.
  return copied < image.size() ? EFI_WARN_BUFFER_TOO_SMALL : file->read_file_status;
}

EFI_STATUS FirmwareVolumes::ReadSection(size_t index, const EFI_GUID* name, EFI_SECTION_TYPE type,
                                        UINTN instance, VOID** buffer, UINTN* size,
                                        UINT32* authentication) {
  SectionReadRecord record;
  record.volume = index;
  if (name != nullptr) {
    record.file = *name;
  }
  record.instance = instance;
  // Every return below goes through finish, so each call leaves exactly one record, refused ones
  // included. The record is copied at that moment, so its fields must be set before the call.
  auto finish = [&](EFI_STATUS status) {
    record.status = status;
    section_reads_.push_back(record);
    return status;
  };
  // Unlike in ReadFile, a null buffer is an error here; there is no query for the size alone.
  if (name == nullptr || buffer == nullptr || size == nullptr || authentication == nullptr) {
    return finish(EFI_INVALID_PARAMETER);
  }
  const FirmwareFileSpec* file = FindFile(index, name);
  // Instances count from 0, so a file with two raw sections accepts 0 and 1. Other section types
  // are reported as not found.
  if (file == nullptr || type != EFI_SECTION_RAW || instance >= file->raw_sections.size()) {
    return finish(EFI_NOT_FOUND);
  }
  const FirmwareSectionSpec& section = file->raw_sections[instance];
  // Only an error status stops the read, before any output is written. A warning passes this test
  // and is returned along with the data.
  if (EFI_ERROR(section.status)) {
    return finish(section.status);
  }
  *authentication = 0;
  const UINTN length = section.data.size();
  if (*buffer != nullptr) {
    // The caller's buffer: as much as fits, and a warning when the section is longer.
    const UINTN copied = std::min<UINTN>(*size, length);
    if (copied > 0) {
      std::memcpy(*buffer, section.data.data(), copied);
    }
    *size = length;
    return finish(copied < length ? EFI_WARN_BUFFER_TOO_SMALL : section.status);
  }
  void* allocated =
      dxe_.AllocatePool(EfiBootServicesData, std::max<UINTN>(length, 1), Owner::kDriver);
  // On this path the caller's buffer pointer and size are still unchanged.
  if (allocated == nullptr) {
    return finish(EFI_OUT_OF_RESOURCES);
  }
  if (length > 0) {
    std::memcpy(allocated, section.data.data(), length);
  }
  *buffer = allocated;
  *size = length;
  // Set only for a buffer allocated here; reads into the caller's own buffer leave the field at
  // its default.
  record.buffer = reinterpret_cast<uint64_t>(allocated);
  return finish(section.status);
}

}  // namespace sim
