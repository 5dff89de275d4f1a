// Whether the firmware dispatched SaDxe, judged from the firmware's own records and nothing the
// driver produced: the DRIVER file whose name section says "SaDxe" in one of the firmware
// volumes, the protocols its dependency expression names (installed or not), and a loaded image
// whose file path is that file. The order in which the firmware loaded its modules is printed
// too ("SADXE-LOADED index file name"), for a host test of what SaDxe waited for. A driver the
// firmware never dispatched, or one whose entry point failed (the firmware then unloads it), has no
// loaded image.
#include "driver/platform/protocols/firmware_volume2.h"
#include "tests/integration/efi/probe.h"

namespace probe {

namespace {

constexpr EFI_FV_FILETYPE kFileTypeDriver = 0x07;
constexpr EFI_SECTION_TYPE kSectionDxeDepex = 0x13;
constexpr EFI_SECTION_TYPE kSectionUserInterface = 0x15;
// Dependency-expression opcodes (PUSH, BEFORE and AFTER carry a GUID).
constexpr UINT8 kDepexBefore = 0x00;
constexpr UINT8 kDepexAfter = 0x01;
constexpr UINT8 kDepexPush = 0x02;
constexpr UINT8 kDepexAnd = 0x03;
constexpr UINT8 kDepexTrue = 0x06;
constexpr UINT8 kDepexEnd = 0x08;
// A firmware-volume file node of a device path (media type, PI firmware file subtype).
constexpr UINT8 kMediaDevicePath = 0x04;
constexpr UINT8 kFirmwareFileSubType = 0x06;
constexpr char16_t kDriverName[] = u"SaDxe";

Line& AddGuid(Line& L, const EFI_GUID& G) {
  const char* Digits = "0123456789ABCDEF";
  char Text[37];
  UINTN At = 0;
  auto Put = [&](UINT64 V, int Nibbles) {
    for (int I = Nibbles - 1; I >= 0; --I) {
      Text[At++] = Digits[(V >> (4 * I)) & 0xF];
    }
  };
  Put(G.Data1, 8);
  Text[At++] = '-';
  Put(G.Data2, 4);
  Text[At++] = '-';
  Put(G.Data3, 4);
  Text[At++] = '-';
  Put(G.Data4[0], 2);
  Put(G.Data4[1], 2);
  Text[At++] = '-';
  for (int I = 2; I < 8; ++I) {
    Put(G.Data4[I], 2);
  }
  Text[At] = 0;
  return L.Add(Text);
}

// A section of the file Name, read into a buffer the firmware allocates (the caller frees it).
EFI_STATUS ReadFileSection(EFI_FIRMWARE_VOLUME2_PROTOCOL* Fv, const EFI_GUID& Name,
                           EFI_SECTION_TYPE Type, VOID** Buffer, UINTN* Size) {
  *Buffer = nullptr;
  *Size = 0;
  UINT32 Authentication = 0;
  return Fv->ReadSection(Fv, &Name, Type, 0, Buffer, Size, &Authentication);
}

bool NamedSaDxe(EFI_FIRMWARE_VOLUME2_PROTOCOL* Fv, const EFI_GUID& Name) {
  VOID* Buffer = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadFileSection(Fv, Name, kSectionUserInterface, &Buffer, &Size))) {
    return false;
  }
  bool Same = Size == sizeof(kDriverName) && __builtin_memcmp(Buffer, kDriverName, Size) == 0;
  sBS->FreePool(Buffer);
  return Same;
}

// The first DRIVER file named SaDxe in Fv, if any.
bool FindInVolume(EFI_FIRMWARE_VOLUME2_PROTOCOL* Fv, EFI_GUID* Found) {
  VOID* Key = AllocateZero(EfiBootServicesData, Fv->KeySize);
  if (Key == nullptr) {
    return false;
  }
  bool Hit = false;
  for (;;) {
    EFI_FV_FILETYPE Type = kFileTypeDriver;
    EFI_FV_FILE_ATTRIBUTES Attributes = 0;
    UINTN Size = 0;
    if (EFI_ERROR(Fv->GetNextFile(Fv, Key, &Type, Found, &Attributes, &Size))) {
      break;
    }
    if (NamedSaDxe(Fv, *Found)) {
      Hit = true;
      break;
    }
  }
  sBS->FreePool(Key);
  return Hit;
}

// The volume and file GUID of SaDxe among every firmware volume the firmware knows.
EFI_FIRMWARE_VOLUME2_PROTOCOL* FindDriverFile(EFI_GUID* File) {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(sBS->LocateHandleBuffer(ByProtocol, &kEfiFirmwareVolume2ProtocolGuid, nullptr,
                                        &Count, &Handles))) {
    return nullptr;
  }
  EFI_FIRMWARE_VOLUME2_PROTOCOL* Hit = nullptr;
  for (UINTN I = 0; I < Count && Hit == nullptr; ++I) {
    VOID* Interface = nullptr;
    if (!EFI_ERROR(sBS->HandleProtocol(Handles[I], &kEfiFirmwareVolume2ProtocolGuid, &Interface)) &&
        FindInVolume(static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(Interface), File)) {
      Hit = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(Interface);
    }
  }
  sBS->FreePool(Handles);
  return Hit;
}

// Prints each protocol the dependency expression pushes and whether it is installed now. Returns
// whether every one is; Plain is false when the expression holds more than PUSH, AND, TRUE and
// END (then "all installed" is not what decides it).
bool ReportDependencies(const UINT8* Depex, UINTN Size, bool* Plain) {
  bool All = true;
  *Plain = true;
  for (UINTN At = 0; At < Size && Depex[At] != kDepexEnd;) {
    UINT8 Op = Depex[At];
    bool CarriesGuid = Op == kDepexPush || Op == kDepexBefore || Op == kDepexAfter;
    if (CarriesGuid && At + 1 + sizeof(EFI_GUID) > Size) {
      *Plain = false;
      break;
    }
    if (Op == kDepexPush) {
      EFI_GUID Guid;
      __builtin_memcpy(&Guid, Depex + At + 1, sizeof(Guid));
      EFI_STATUS Status;
      bool Installed = Locate(Guid, &Status) != nullptr;
      All = All && Installed;
      Line L;
      L.Add("sadxe-qemu: SaDxe's dependency expression names protocol ");
      AddGuid(L, Guid).Add(Installed ? ": installed" : ": not installed");
      Print(L.Text);
      Print("\n");
    } else if (Op != kDepexAnd && Op != kDepexTrue) {
      *Plain = false;
    }
    At += CarriesGuid ? 1 + sizeof(EFI_GUID) : 1;
  }
  return All;
}

// A loaded image whose file path is the firmware file File.
const EFI_LOADED_IMAGE_PROTOCOL* LoadedImageOf(const EFI_GUID& File) {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(sBS->LocateHandleBuffer(ByProtocol, &kEfiLoadedImageProtocolGuid, nullptr, &Count,
                                        &Handles))) {
    return nullptr;
  }
  const EFI_LOADED_IMAGE_PROTOCOL* Hit = nullptr;
  for (UINTN I = 0; I < Count && Hit == nullptr; ++I) {
    VOID* Interface = nullptr;
    if (EFI_ERROR(sBS->HandleProtocol(Handles[I], &kEfiLoadedImageProtocolGuid, &Interface))) {
      continue;
    }
    const auto* Image = static_cast<const EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
    const auto* Node = reinterpret_cast<const UINT8*>(Image->FilePath);
    if (Node == nullptr || Node[0] != kMediaDevicePath || Node[1] != kFirmwareFileSubType) {
      continue;
    }
    EFI_GUID Name;
    __builtin_memcpy(&Name, Node + 4, sizeof(Name));
    if (SameGuid(Name, File)) {
      Hit = Image;
    }
  }
  sBS->FreePool(Handles);
  return Hit;
}

// Every loaded image of a firmware-volume file, in the order the firmware created them (the
// handle database keeps the order of installation), with the file's name: which module the
// firmware started before which.
void ReportLoadOrder() {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(sBS->LocateHandleBuffer(ByProtocol, &kEfiLoadedImageProtocolGuid, nullptr, &Count,
                                        &Handles))) {
    return;
  }
  for (UINTN I = 0; I < Count; ++I) {
    VOID* Interface = nullptr;
    VOID* Fv = nullptr;
    if (EFI_ERROR(sBS->HandleProtocol(Handles[I], &kEfiLoadedImageProtocolGuid, &Interface))) {
      continue;
    }
    const auto* Image = static_cast<const EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
    const auto* Node = reinterpret_cast<const UINT8*>(Image->FilePath);
    if (Node == nullptr || Node[0] != kMediaDevicePath || Node[1] != kFirmwareFileSubType ||
        EFI_ERROR(
            sBS->HandleProtocol(Image->DeviceHandle, &kEfiFirmwareVolume2ProtocolGuid, &Fv))) {
      continue;
    }
    EFI_GUID Name;
    __builtin_memcpy(&Name, Node + 4, sizeof(Name));
    VOID* Ui = nullptr;
    UINTN UiSize = 0;
    Line L;
    L.Add("SADXE-LOADED ").Dec(I).Add(" ");
    AddGuid(L, Name);
    if (!EFI_ERROR(ReadFileSection(static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(Fv), Name,
                                   kSectionUserInterface, &Ui, &UiSize))) {
      L.Add(" ");
      const auto* Text = static_cast<const char16_t*>(Ui);
      char Narrow[2] = {0, 0};
      for (UINTN C = 0; C < UiSize / 2 && Text[C] != 0 && L.Length < sizeof(L.Text) - 2; ++C) {
        Narrow[0] = Text[C] < 0x80 ? static_cast<char>(Text[C]) : '?';
        L.Add(Narrow);
      }
      sBS->FreePool(Ui);
    }
    Print(L.Text);
    Print("\n");
  }
  sBS->FreePool(Handles);
}

}  // namespace

bool CheckDriverDispatched() {
  ReportLoadOrder();
  EFI_GUID File{};
  EFI_FIRMWARE_VOLUME2_PROTOCOL* Fv = FindDriverFile(&File);
  Line FileDetail;
  AddGuid(FileDetail.Add("file "), File);
  Check("a firmware volume holds the DRIVER file named SaDxe", Fv != nullptr, FileDetail);
  if (Fv == nullptr) {
    return false;
  }
  VOID* Depex = nullptr;
  UINTN DepexSize = 0;
  bool AllInstalled = true;
  bool Plain = false;
  if (!EFI_ERROR(ReadFileSection(Fv, File, kSectionDxeDepex, &Depex, &DepexSize))) {
    AllInstalled = ReportDependencies(static_cast<const UINT8*>(Depex), DepexSize, &Plain);
    sBS->FreePool(Depex);
  } else {
    Print("sadxe-qemu: SaDxe's file has no dependency expression\n");
  }
  const EFI_LOADED_IMAGE_PROTOCOL* Image = LoadedImageOf(File);
  Line L;
  if (Image != nullptr) {
    L.Add("sadxe-qemu: SaDxe was dispatched by the firmware: loaded image at ")
        .Hex(reinterpret_cast<UINTN>(Image->ImageBase));
  } else {
    L.Add(
        "sadxe-qemu: SaDxe was not dispatched by the firmware (or its entry point failed and "
        "it was unloaded): no loaded image of its file");
  }
  Print(L.Text);
  Print("\n");
  if (Plain) {
    // Installed now is a superset of installed at dispatch, so only one direction holds for
    // certain: a driver that ran had every protocol it names.
    Check("SaDxe ran only with every protocol its dependency expression names installed",
          Image == nullptr || AllInstalled);
  }
  Check("the firmware dispatched SaDxe from its volume", Image != nullptr);
  return Image != nullptr;
}

}  // namespace probe
