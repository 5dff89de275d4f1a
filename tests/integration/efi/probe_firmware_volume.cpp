// A firmware volume of the probe's own, published before the driver starts: the SSDT file (a
// table with another OEM table ID, then the project's "SaSsdt") and the DMAR template file, one
// raw section per table, read from the boot volume.
#include "driver/platform/protocols/firmware_volume2.h"
#include "tests/integration/efi/probe.h"

namespace probe {

namespace {

// The firmware file names the driver looks up.
constexpr EFI_GUID kSaSsdtFileGuid = {
    0xCA89914D, 0x2317, 0x452E, {0xB2, 0x45, 0x36, 0xC6, 0xFB, 0x77, 0xA9, 0xC6}};
constexpr EFI_GUID kDmarFileGuid = {
    0x3C0ED5E2, 0x91EA, 0x4B94, {0x82, 0x0D, 0x9D, 0xAF, 0x9A, 0x3B, 0xB4, 0xA2}};

// AddVolumeFile checks both limits before it touches a slot. The SSDT file uses two of its four
// section slots and the DMAR file one, and the two files fill the volume.
constexpr UINTN kMaxSections = 4;
constexpr UINTN kMaxFiles = 2;
// Section holds borrowed pointers to the buffers that ReadBootFile returned. They must stay
// allocated as long as the protocol is installed, because both read functions copy from them on
// each call.
struct TestFile {
  EFI_GUID Name;
  const UINT8* Section[kMaxSections];
  UINTN SectionSize[kMaxSections];
  UINTN SectionCount;
};
// The protocol functions ignore their This argument and work on sVolume directly, so this design
// allows just one volume.
struct TestVolume {
  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol;
  TestFile Files[kMaxFiles];
  UINTN FileCount;
  UINTN ReadSectionCalls;
};
TestVolume sVolume = {};

// The result points into sVolume and is null for an unknown name. Slots at or past FileCount are
// not searched, and with equal names the first slot wins.
const TestFile* FindTestFile(const EFI_GUID* Name) {
  for (UINTN I = 0; I < sVolume.FileCount; ++I) {
    if (SameGuid(sVolume.Files[I].Name, *Name)) {
      return &sVolume.Files[I];
    }
  }
  return nullptr;
}

constexpr UINTN kRawSectionHeaderSize = 4;
// Each section, the last one included, is rounded up to 4 bytes with its header. Payloads of 5 and
// 8 bytes take 12 bytes each, so the image is 24 bytes.
UINTN FileImageSize(const TestFile& File) {
  UINTN Size = 0;
  for (UINTN I = 0; I < File.SectionCount; ++I) {
    Size += (kRawSectionHeaderSize + File.SectionSize[I] + 3) & ~static_cast<UINTN>(3);
  }
  return Size;
}

EFI_STATUS EFIAPI FvGetAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, EFI_FV_ATTRIBUTES* A) {
  if (A != nullptr) {
    *A = 0;
  }
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FvSetAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, EFI_FV_ATTRIBUTES*) {
  return EFI_UNSUPPORTED;
}
// The file image: each raw section with its 4-byte header (24-bit size, type), 4-byte aligned;
// what does not fit Capacity is left out.
void WriteFileImage(const TestFile& File, UINT8* Out, UINTN Capacity) {
  UINTN At = 0;
  for (UINTN I = 0; I < File.SectionCount; ++I) {
    UINT8 Header[4];
    UINTN SectionSize = kRawSectionHeaderSize + File.SectionSize[I];
    // The size is stored low byte first and counts the header but not the padding: a payload of
    // 0x1230 bytes gives 0x1234, stored as 34 12 00.
    Header[0] = static_cast<UINT8>(SectionSize);
    Header[1] = static_cast<UINT8>(SectionSize >> 8);
    Header[2] = static_cast<UINT8>(SectionSize >> 16);
    Header[3] = EFI_SECTION_RAW;
    for (UINTN B = 0; B < SectionSize && At + B < Capacity; ++B) {
      Out[At + B] = B < 4 ? Header[B] : File.Section[I][B - 4];
    }
    // This rounding must match FileImageSize, or sections would land outside the size FvReadFile
    // reports and allocates.
    At += (SectionSize + 3) & ~static_cast<UINTN>(3);
  }
}

// Buffer selects one of three modes: null asks for the size alone, a pointer to null makes the
// function allocate the whole image, and a pointer to a buffer fills at most *BufferSize bytes of
// it.
EFI_STATUS EFIAPI FvReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID* NameGuid,
                             VOID** Buffer, UINTN* BufferSize, EFI_FV_FILETYPE* FoundType,
                             EFI_FV_FILE_ATTRIBUTES* FileAttributes, UINT32* AuthStatus) {
  if (NameGuid == nullptr || BufferSize == nullptr || FoundType == nullptr ||
      FileAttributes == nullptr || AuthStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const TestFile* File = FindTestFile(NameGuid);
  if (File == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN Size = FileImageSize(*File);
  *FoundType = EFI_FV_FILETYPE_FREEFORM;
  *FileAttributes = 0;
  *AuthStatus = 0;
  if (Buffer == nullptr) {
    *BufferSize = Size;
    return EFI_SUCCESS;
  }
  UINTN Capacity = *BufferSize;
  if (*Buffer == nullptr) {
    if (EFI_ERROR(sBS->AllocatePool(EfiBootServicesData, Size, Buffer))) {
      return EFI_OUT_OF_RESOURCES;
    }
    Capacity = Size;
    // The caller owns the whole file now: counted with the buffers it must free.
    TrackBuffer(*Buffer, "file image");
  }
  // On truncation *BufferSize becomes the number of bytes that fit, not the size needed; a caller
  // learns the full size by passing a null Buffer.
  WriteFileImage(*File, static_cast<UINT8*>(*Buffer), Capacity);
  *BufferSize = Capacity < Size ? Capacity : Size;
  return Capacity < Size ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}
EFI_STATUS EFIAPI FvReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID* NameGuid,
                                EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer,
                                UINTN* BufferSize, UINT32* AuthStatus) {
  // Counted before any check, so calls that fail are included.
  ++sVolume.ReadSectionCalls;
  if (NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr || AuthStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const TestFile* File = FindTestFile(NameGuid);
  // SectionInstance counts from zero, in the order the sections were passed to AddVolumeFile.
  if (File == nullptr || SectionType != EFI_SECTION_RAW || SectionInstance >= File->SectionCount) {
    return EFI_NOT_FOUND;
  }
  *AuthStatus = 0;
  // Unlike the file image, a section is returned as its bare payload, without header or padding.
  UINTN Size = File->SectionSize[SectionInstance];
  if (*Buffer == nullptr) {
    if (EFI_ERROR(sBS->AllocatePool(EfiBootServicesData, Size, Buffer))) {
      return EFI_OUT_OF_RESOURCES;
    }
    __builtin_memcpy(*Buffer, File->Section[SectionInstance], Size);
    *BufferSize = Size;
    TrackBuffer(*Buffer, "firmware section");
    return EFI_SUCCESS;
  }
  // A 100-byte buffer for a 260-byte section gets the first 100 bytes and a warning status, which
  // EFI_ERROR does not treat as an error.
  UINTN Copy = *BufferSize < Size ? *BufferSize : Size;
  __builtin_memcpy(*Buffer, File->Section[SectionInstance], Copy);
  *BufferSize = Copy;
  return Copy < Size ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}
EFI_STATUS EFIAPI FvWriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, UINT32, EFI_FV_WRITE_POLICY,
                              VOID*) {
  return EFI_WRITE_PROTECTED;
}
EFI_STATUS EFIAPI FvGetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, VOID*, EFI_FV_FILETYPE*,
                                EFI_GUID*, EFI_FV_FILE_ATTRIBUTES*, UINTN*) {
  // The firmware's dispatcher walks new volumes for drivers: this one lists none.
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI FvGetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, UINTN*, VOID*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FvSetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, UINTN,
                            const VOID*) {
  return EFI_UNSUPPORTED;
}

// Adds a file whose raw sections are the given boot-volume files, in order.
EFI_STATUS AddVolumeFile(const EFI_GUID& Name, const char* const* Sections, UINTN Count) {
  if (sVolume.FileCount >= kMaxFiles || Count > kMaxSections) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The slot is filled in place, but FileCount grows only after the last section is read. A failed
  // read therefore leaves the file invisible to FindTestFile.
  TestFile& File = sVolume.Files[sVolume.FileCount];
  File.Name = Name;
  for (UINTN I = 0; I < Count; ++I) {
    FileData Data;
    EFI_STATUS Status = ReadBootFile(Sections[I], &Data);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    File.Section[I] = Data.Data;
    File.SectionSize[I] = Data.Size;
  }
  File.SectionCount = Count;
  ++sVolume.FileCount;
  return EFI_SUCCESS;
}

}  // namespace

// Meant to run once: after a success, a second call finds both file slots taken and returns
// EFI_OUT_OF_RESOURCES.
EFI_STATUS PublishFirmwareVolume() {
  sVolume.Protocol.GetVolumeAttributes = FvGetAttributes;
  sVolume.Protocol.SetVolumeAttributes = FvSetAttributes;
  sVolume.Protocol.ReadFile = FvReadFile;
  sVolume.Protocol.ReadSection = FvReadSection;
  sVolume.Protocol.WriteFile = FvWriteFile;
  sVolume.Protocol.GetNextFile = FvGetNextFile;
  sVolume.Protocol.KeySize = 8;
  sVolume.Protocol.ParentHandle = nullptr;
  sVolume.Protocol.GetInfo = FvGetInfo;
  sVolume.Protocol.SetInfo = FvSetInfo;
  // The SSDT file: a table with another OEM table ID first, then the project's "SaSsdt".
  const char* const SsdtSections[] = {"Decoy.aml", "SaSsdt.aml"};
  // The order sets the instance numbers: the decoy is instance 0 and SaSsdt instance 1, so a
  // driver that takes the first section without checking its table ID gets the wrong table.
  EFI_STATUS Status = AddVolumeFile(kSaSsdtFileGuid, SsdtSections, 2);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const char* const DmarSections[] = {"Dmar.aml"};
  Status = AddVolumeFile(kDmarFileGuid, DmarSections, 1);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE Handle = nullptr;
  // Installed last, because the firmware may call the protocol as soon as it is visible. The null
  // handle makes the firmware create a new one.
  return sBS->InstallProtocolInterface(&Handle, &kEfiFirmwareVolume2ProtocolGuid,
                                       EFI_NATIVE_INTERFACE, &sVolume.Protocol);
}

UINTN FirmwareVolumeSectionReads() {
  return sVolume.ReadSectionCalls;
}

}  // namespace probe
