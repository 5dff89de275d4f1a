// Real-firmware test of SaDxe.efi, run as the boot application of a QEMU machine with OVMF.
//
// It reads SaDxe.efi from its own boot volume, publishes the platform inputs the driver consumes
// (an SaPolicy configuration-block table, a firmware volume holding the SSDT file and the DMAR
// template, a HOB list with an SaDataHob), loads and starts the driver from the buffer, and then
// checks through the firmware's own services what the driver did: its protocols, the SaNvsArea,
// the installed ACPI tables, the boot-script records it made and the buffers it obtained and
// released. End of DXE, which the firmware signalled before this application ran, is signalled
// again after the driver has started, so that the driver's End-of-DXE callbacks run too. One line
// per check goes to the console, then a closing "N passed, N failed" line, and the machine shuts
// down. With the file "no-inputs" on the boot volume nothing is published, and the driver meets the
// bare firmware.
//
// The hardware is QEMU's, not the System Agent's: nothing answers at the driver's configuration
// window (reads there return 0), so the checks look only at what the driver must produce on any
// machine, or compare against what the test reads from the same hardware.
#include "driver/platform/hob.h"
#include "driver/platform/protocols/firmware_volume2.h"
#include "driver/platform/protocols/legacy_region2.h"
#include "driver/platform/protocols/pcd.h"
#include "driver/platform/protocols/pci_io.h"
#include "efi/s3_save_state.h"
#include "tests/integration/efi/uefi_app.h"

// The graphics checks need the driver's graphics sources (set by the build).
#ifndef SADXE_QEMU_EXPECT_GRAPHICS
#define SADXE_QEMU_EXPECT_GRAPHICS 1
#endif

namespace {

EFI_SYSTEM_TABLE* sST = nullptr;
EFI_BOOT_SERVICES* sBS = nullptr;
UINTN sPassed = 0;
UINTN sFailed = 0;

// ---------------------------------------------------------------------------------------------
// GUIDs of the driver's inputs and outputs.

constexpr EFI_GUID kSaNvsAreaProtocolGuid = {
    0x149A10A5, 0x9D06, 0x4C6B, {0xBE, 0x44, 0x08, 0x92, 0xCE, 0x20, 0x61, 0xAC}};
constexpr EFI_GUID kAddressTranslationProtocolGuid = {
    0x603DF7CA, 0x1BA8, 0x4C12, {0xA9, 0x8A, 0x49, 0x6D, 0xFE, 0x77, 0xEB, 0xDF}};
constexpr EFI_GUID kIgdOpRegionProtocolGuid = {
    0x9E67AECF, 0x4FBB, 0x4C84, {0x99, 0xA5, 0x10, 0x73, 0x40, 0x07, 0x6D, 0xB4}};
constexpr EFI_GUID kSaPolicyProtocolGuid = {
    0xC6AA1F27, 0x5597, 0x4802, {0x9F, 0x63, 0xD6, 0x28, 0x36, 0x59, 0x86, 0x35}};
constexpr EFI_GUID kGraphicsConfigGuid = {
    0x34D93161, 0xF78E, 0x4915, {0xAD, 0xC4, 0xDB, 0x67, 0x16, 0x42, 0x39, 0x24}};
constexpr EFI_GUID kPcieConfigGuid = {
    0x1ED2D6F1, 0xA9D2, 0x476E, {0x8E, 0x74, 0xAD, 0xD9, 0x5B, 0x05, 0x10, 0x82}};
constexpr EFI_GUID kSaMiscConfigGuid = {
    0x7CE5F5EF, 0x4EF1, 0x4F9F, {0x8E, 0x29, 0x5F, 0xF4, 0x5F, 0x2F, 0xD8, 0xAF}};
constexpr EFI_GUID kSwitchableGraphicsConfigGuid = {
    0x8DF0F30A, 0x8156, 0x4897, {0xA2, 0x18, 0x1F, 0xD3, 0x91, 0xBC, 0x46, 0x26}};
constexpr EFI_GUID kSaDataHobGuid = {
    0x762FA2E6, 0xEA3B, 0x41C8, {0x8C, 0x52, 0x63, 0x76, 0x6D, 0x70, 0x39, 0xE0}};
constexpr EFI_GUID kSaSsdtFileGuid = {
    0xCA89914D, 0x2317, 0x452E, {0xB2, 0x45, 0x36, 0xC6, 0xFB, 0x77, 0xA9, 0xC6}};
constexpr EFI_GUID kDmarFileGuid = {
    0x3C0ED5E2, 0x91EA, 0x4B94, {0x82, 0x0D, 0x9D, 0xAF, 0x9A, 0x3B, 0xB4, 0xA2}};

constexpr UINTN kSaNvsAreaSize = 500;
constexpr UINTN kIgdOpRegionSize = 8192;
constexpr UINT64 kSaSsdtOemTableId = 0x0020746473536153ULL;  // "SaSsdt " and a zero byte
constexpr UINT64 kDecoyOemTableId = 0x00796F6365446153ULL;   // "SaDecoy" and a zero byte
constexpr UINT32 kSsdtSignature = 0x54445353;                // "SSDT"
constexpr UINT32 kXsdtSignature = 0x54445358;                // "XSDT"
constexpr UINT32 kDmarSignature = 0x52414D44;                // "DMAR"
constexpr UINT32 kDmarHeaderSize = 48;
constexpr UINT32 kDmarTemplateSize = 208;
constexpr UINTN kDmarFlagsOffset = 37;
constexpr UINT64 kRsdpSignature = 0x2052545020445352ULL;  // "RSD PTR "

// ---------------------------------------------------------------------------------------------
// Small freestanding helpers.

bool SameGuid(const EFI_GUID& A, const EFI_GUID& B) {
  return __builtin_memcmp(&A, &B, 16) == 0;
}

UINT8 Byte(const VOID* Base, UINTN Offset) {
  return static_cast<const UINT8*>(Base)[Offset];
}
UINT16 Read16(const VOID* Base, UINTN Offset) {
  UINT16 V;
  __builtin_memcpy(&V, static_cast<const UINT8*>(Base) + Offset, 2);
  return V;
}
UINT32 Read32(const VOID* Base, UINTN Offset) {
  UINT32 V;
  __builtin_memcpy(&V, static_cast<const UINT8*>(Base) + Offset, 4);
  return V;
}
UINT64 Read64(const VOID* Base, UINTN Offset) {
  UINT64 V;
  __builtin_memcpy(&V, static_cast<const UINT8*>(Base) + Offset, 8);
  return V;
}
void Put8(VOID* Base, UINTN Offset, UINT8 V) {
  static_cast<UINT8*>(Base)[Offset] = V;
}
void Put16(VOID* Base, UINTN Offset, UINT16 V) {
  __builtin_memcpy(static_cast<UINT8*>(Base) + Offset, &V, 2);
}
void Put32(VOID* Base, UINTN Offset, UINT32 V) {
  __builtin_memcpy(static_cast<UINT8*>(Base) + Offset, &V, 4);
}
void Put64(VOID* Base, UINTN Offset, UINT64 V) {
  __builtin_memcpy(static_cast<UINT8*>(Base) + Offset, &V, 8);
}

VOID* AllocateZero(EFI_MEMORY_TYPE Type, UINTN Size) {
  VOID* Buffer = nullptr;
  if (EFI_ERROR(sBS->AllocatePool(Type, Size, &Buffer)) || Buffer == nullptr) {
    return nullptr;
  }
  __builtin_memset(Buffer, 0, Size);
  return Buffer;
}

// Console output: ASCII text converted to UCS-2, newlines as CR LF.
void Print(const char* Text) {
  CHAR16 Buffer[160];
  UINTN N = 0;
  for (; *Text != 0; ++Text) {
    if (*Text == '\n') {
      Buffer[N++] = '\r';
    }
    Buffer[N++] = static_cast<CHAR16>(static_cast<UINT8>(*Text));
    if (N >= 150) {
      Buffer[N] = 0;
      sST->ConOut->OutputString(sST->ConOut, Buffer);
      N = 0;
    }
  }
  Buffer[N] = 0;
  sST->ConOut->OutputString(sST->ConOut, Buffer);
}

// A fixed-capacity text line.
struct Line {
  char Text[240];
  UINTN Length = 0;

  Line& Add(const char* S) {
    while (*S != 0 && Length + 1 < sizeof(Text)) {
      Text[Length++] = *S++;
    }
    Text[Length] = 0;
    return *this;
  }
  Line& Hex(UINT64 V) {
    char Digits[19] = {'0', 'x'};
    int Count = 0;
    UINT64 T = V;
    do {
      ++Count;
      T >>= 4;
    } while (T != 0);
    for (int I = 0; I < Count; ++I) {
      Digits[2 + Count - 1 - I] = "0123456789ABCDEF"[(V >> (4 * I)) & 0xF];
    }
    Digits[2 + Count] = 0;
    return Add(Digits);
  }
  Line& Dec(UINT64 V) {
    char Digits[21];
    int N = 20;
    Digits[N] = 0;
    do {
      Digits[--N] = static_cast<char>('0' + V % 10);
      V /= 10;
    } while (V != 0);
    return Add(&Digits[N]);
  }
};

void Check(const char* Name, bool Ok, const Line& Detail) {
  Line L;
  L.Add(Ok ? "PASS " : "FAIL ").Add(Name);
  if (Detail.Length != 0) {
    L.Add(" (").Add(Detail.Text).Add(")");
  }
  Print(L.Text);
  Print("\n");
  if (Ok) {
    ++sPassed;
  } else {
    ++sFailed;
  }
}
void Check(const char* Name, bool Ok) {
  Check(Name, Ok, Line());
}
void Skip(const char* Name, const char* Why) {
  Line L;
  L.Add("SKIP ").Add(Name).Add(" (").Add(Why).Add(")");
  Print(L.Text);
  Print("\n");
}

Line StatusDetail(const char* Label, EFI_STATUS Status) {
  Line L;
  L.Add(Label).Add(" status ").Hex(Status);
  return L;
}

// PCI configuration read through ports 0xCF8/0xCFC: the test's own view of QEMU's host bridge.
UINT32 PciCf8Read32(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  UINT32 Address = 0x80000000U | (Bus << 16) | (Device << 11) | (Function << 8) | Register;
  UINT32 Value;
  __asm__ __volatile__("outl %0, %w1" : : "a"(Address), "Nd"(static_cast<UINT16>(0xCF8)));
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(static_cast<UINT16>(0xCFC)));
  return Value;
}

UINT32 CpuidEax(UINT32 Leaf) {
  UINT32 A, B, C, D;
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Leaf), "c"(0U));
  return A;
}

// ---------------------------------------------------------------------------------------------
// Files on the boot volume.

struct FileData {
  UINT8* Data = nullptr;
  UINTN Size = 0;
};

EFI_FILE_PROTOCOL* sRoot = nullptr;

bool OpenBootVolume(EFI_HANDLE ImageHandle) {
  VOID* Interface = nullptr;
  if (EFI_ERROR(sBS->HandleProtocol(ImageHandle, &kEfiLoadedImageProtocolGuid, &Interface))) {
    return false;
  }
  auto* Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
  if (EFI_ERROR(sBS->HandleProtocol(Loaded->DeviceHandle, &kEfiSimpleFileSystemProtocolGuid,
                                    &Interface))) {
    return false;
  }
  auto* FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(Interface);
  return !EFI_ERROR(FileSystem->OpenVolume(FileSystem, &sRoot));
}

// Reads a whole file of at most Capacity bytes (1 MiB unless asked) from the boot volume's root
// directory.
EFI_STATUS ReadBootFile(const char* Name, FileData* Out, UINTN Capacity = 1024 * 1024) {
  if (sRoot == nullptr) {
    return EFI_NOT_READY;
  }
  CHAR16 Path[64];
  UINTN N = 0;
  Path[N++] = '\\';
  for (; *Name != 0 && N + 1 < 64; ++Name) {
    Path[N++] = static_cast<CHAR16>(*Name);
  }
  Path[N] = 0;
  EFI_FILE_PROTOCOL* File = nullptr;
  EFI_STATUS Status = sRoot->Open(sRoot, &File, Path, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto* Buffer = static_cast<UINT8*>(AllocateZero(EfiLoaderData, Capacity));
  if (Buffer == nullptr) {
    File->Close(File);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Total = 0;
  for (;;) {
    UINTN Chunk = Capacity - Total;
    if (Chunk == 0) {
      File->Close(File);
      return EFI_BAD_BUFFER_SIZE;
    }
    Status = File->Read(File, &Chunk, Buffer + Total);
    if (EFI_ERROR(Status)) {
      File->Close(File);
      return Status;
    }
    if (Chunk == 0) {
      break;
    }
    Total += Chunk;
  }
  File->Close(File);
  Out->Data = Buffer;
  Out->Size = Total;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Platform inputs: SaPolicy.

// Values the test places into the configuration blocks and the SaDataHob, and expects back in
// the SaNvsArea.
struct GraphicsValue {
  UINT8 BlockOffset;
  UINT8 Value;
  UINT16 NvsOffset;
};
constexpr GraphicsValue kGraphicsValues[] = {
    {0x29, 0xA1, 0x081}, {0x2B, 0xA2, 0x006}, {0x50, 0xA3, 0x007},
    {0x51, 0xA4, 0x008}, {0x53, 0xA5, 0x00B}, {0x54, 0xA6, 0x004},
};
// GraphicsConfig fields that the IGD OpRegion takes over.
constexpr UINTN kGraphicsPlatformConfig = 0x28;
constexpr UINTN kGraphicsPlatformEvents = 0x2C;
constexpr UINTN kGraphicsBacklightLevelMap = 0x58;
constexpr UINTN kBacklightLevels = 20;
constexpr UINT8 kPlatformConfigValue = 0x41;
constexpr UINT32 kPlatformEventsValue = 0x00C0FFEE;
constexpr UINT16 BacklightLevel(UINTN I) {
  return static_cast<UINT16>(0x0A00 + 13 * I);
}
// PegPowerMgmt ObffEnable (+4) and LtrEnable (+5) of root ports 0/1/0..2.
constexpr UINT8 kObffEnable[3] = {1, 0, 1};
constexpr UINT8 kLtrEnable[3] = {0, 1, 1};
struct HobValue {
  UINT8 HobOffset;
  UINT8 Value;
  UINT16 NvsOffset;
};
constexpr HobValue kHobValues[] = {
    {0x69, 0x5A, 0x086}, {0x7D, 0x3C, 0x0D4}, {0x7E, 0x4D, 0x0D5},
    {0x7F, 0x5E, 0x0D6}, {0x6A, 0x02, 0x107},  // DmaRemapDisable: not 1, so the DMAR update stays
                                               // enabled
};

constexpr UINTN kTableHeaderSize = 0x24;

UINT8* AddBlock(UINT8* Cursor, const EFI_GUID& Guid, UINT16 Size) {
  Put16(Cursor, 0x00, 1);  // revision-like first word, not read by the driver
  Put16(Cursor, 0x02, Size);
  __builtin_memcpy(Cursor + 0x08, &Guid, sizeof(Guid));
  return Cursor;
}

EFI_STATUS PublishSaPolicy() {
  constexpr UINT16 kGraphicsSize = 0x80;
  constexpr UINT16 kPcieSize = 0x50;
  constexpr UINT16 kMiscSize = 0x38;
  constexpr UINT16 kSgSize = 0x20;
  constexpr UINTN kTotal = kTableHeaderSize + kGraphicsSize + kPcieSize + kMiscSize + kSgSize;
  auto* Table = static_cast<UINT8*>(AllocateZero(EfiBootServicesData, kTotal + 0x40));
  if (Table == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Put16(Table, 0x02, static_cast<UINT16>(kTotal));
  Put16(Table, 0x1E, 4);
  UINT8* Cursor = Table + kTableHeaderSize;

  UINT8* Graphics = AddBlock(Cursor, kGraphicsConfigGuid, kGraphicsSize);
  for (const GraphicsValue& G : kGraphicsValues) {
    Put8(Graphics, G.BlockOffset, G.Value);
  }
  Put8(Graphics, kGraphicsPlatformConfig, kPlatformConfigValue);
  Put32(Graphics, kGraphicsPlatformEvents, kPlatformEventsValue);
  for (UINTN I = 0; I < kBacklightLevels; ++I) {
    Put16(Graphics, kGraphicsBacklightLevelMap + 2 * I, BacklightLevel(I));
  }
  Cursor += kGraphicsSize;

  UINT8* Pcie = AddBlock(Cursor, kPcieConfigGuid, kPcieSize);
  for (UINTN I = 0; I < 3; ++I) {
    Put8(Pcie, 0x38 + 8 * I + 4, kObffEnable[I]);
    Put8(Pcie, 0x38 + 8 * I + 5, kLtrEnable[I]);
  }
  Cursor += kPcieSize;

  // SaMiscConfig: two {base, limit} ranges owned by this "platform module" (the space after
  // the table), and the u32 at 0x30.
  UINT8* Misc = AddBlock(Cursor, kSaMiscConfigGuid, kMiscSize);
  UINT8* Ranges = Table + kTotal;
  Put64(Ranges, 0x00, 0x000E0000);
  Put64(Ranges, 0x08, 0x000EFFFF);
  Put64(Ranges, 0x10, 0x000F0000);
  Put64(Ranges, 0x18, 0x000FFFFF);
  Put64(Misc, 0x1C, reinterpret_cast<UINTN>(Ranges));
  Put64(Misc, 0x28, reinterpret_cast<UINTN>(Ranges + 0x10));
  Cursor += kMiscSize;

  AddBlock(Cursor, kSwitchableGraphicsConfigGuid, kSgSize);

  EFI_HANDLE Handle = nullptr;
  return sBS->InstallProtocolInterface(&Handle, &kSaPolicyProtocolGuid, EFI_NATIVE_INTERFACE,
                                       Table);
}

// ---------------------------------------------------------------------------------------------
// Platform inputs: the HOB list with an SaDataHob.

const VOID* FindConfigTable(const EFI_GUID& Guid) {
  for (UINTN I = 0; I < sST->NumberOfTableEntries; ++I) {
    if (SameGuid(sST->ConfigurationTable[I].VendorGuid, Guid)) {
      return sST->ConfigurationTable[I].VendorTable;
    }
  }
  return nullptr;
}

constexpr UINT16 kSaDataHobLength = 0x88;
constexpr UINTN kHobX2ApicOptOut = 0x77;
constexpr UINTN kHobDmaControlOptIn = 0x78;
constexpr UINT16 kHobTypeHandoff = 0x0001;
constexpr UINTN kHandoffEndOfHobListOffset = 0x30;

// Installs a copy of the firmware's HOB list with an SaDataHob added before its end. The
// original list is returned so that it can be put back once the driver has started.
EFI_STATUS PublishHobList(const VOID** Original) {
  const auto* List = static_cast<const UINT8*>(FindConfigTable(kEfiHobListGuid));
  *Original = List;
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN Used = 0;
  for (;;) {
    UINT16 Type = Read16(List, Used);
    UINT16 Length = Read16(List, Used + 2);
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      break;
    }
    if (Length < 8 || Used > 16 * 1024 * 1024) {
      return EFI_VOLUME_CORRUPTED;
    }
    Used += Length;
  }
  UINTN Size = Used + kSaDataHobLength + sizeof(EFI_HOB_GENERIC_HEADER);
  auto* Copy = static_cast<UINT8*>(AllocateZero(EfiBootServicesData, Size));
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  __builtin_memcpy(Copy, List, Used);
  UINT8* Hob = Copy + Used;
  Put16(Hob, 0, EFI_HOB_TYPE_GUID_EXTENSION);
  Put16(Hob, 2, kSaDataHobLength);
  __builtin_memcpy(Hob + 8, &kSaDataHobGuid, sizeof(EFI_GUID));
  for (const HobValue& H : kHobValues) {
    Put8(Hob, H.HobOffset, H.Value);
  }
  Put8(Hob, kHobX2ApicOptOut, 1);
  Put8(Hob, kHobDmaControlOptIn, 1);
  Put8(Hob, 0x80, 0xFF);  // MaxPayloadLimit: no limit on any root port
  Put8(Hob, 0x81, 0xFF);
  Put8(Hob, 0x82, 0xFF);
  UINT8* End = Hob + kSaDataHobLength;
  Put16(End, 0, EFI_HOB_TYPE_END_OF_HOB_LIST);
  Put16(End, 2, sizeof(EFI_HOB_GENERIC_HEADER));
  if (Read16(Copy, 0) == kHobTypeHandoff) {
    Put64(Copy, kHandoffEndOfHobListOffset, reinterpret_cast<UINTN>(End));
  }
  return sBS->InstallConfigurationTable(&kEfiHobListGuid, Copy);
}

// ---------------------------------------------------------------------------------------------
// Buffers the driver obtains from platform services (handle lists, firmware sections) while it
// starts and in its End-of-DXE callbacks: the boot services table's LocateHandleBuffer and
// FreePool are replaced for that time by versions that note what the driver got and what it
// gave back.

constexpr UINTN kMaxTrackedBuffers = 64;
struct TrackedBuffer {
  VOID* Buffer;
  UINTN Frees;
  const char* Source;
};
struct PoolTracker {
  TrackedBuffer Buffers[kMaxTrackedBuffers];
  UINTN Count;
  UINTN Dropped;
  bool Active;
  UINT64 DriverStart;
  UINT64 DriverEnd;
  EFI_FREE_POOL FirmwareFreePool;
  EFI_LOCATE_HANDLE_BUFFER FirmwareLocateHandleBuffer;
};
PoolTracker sPools = {};

void TrackBuffer(VOID* Buffer, const char* Source) {
  if (!sPools.Active || Buffer == nullptr) {
    return;
  }
  if (sPools.Count < kMaxTrackedBuffers) {
    sPools.Buffers[sPools.Count++] = {Buffer, 0, Source};
  } else {
    ++sPools.Dropped;
  }
}

bool CalledFromDriver(const VOID* ReturnAddress) {
  UINT64 A = reinterpret_cast<UINTN>(ReturnAddress);
  return A >= sPools.DriverStart && A < sPools.DriverEnd;
}

EFI_STATUS EFIAPI TrackingLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType,
                                             const EFI_GUID* Protocol, VOID* SearchKey,
                                             UINTN* NoHandles, EFI_HANDLE** Buffer) {
  EFI_STATUS Status =
      sPools.FirmwareLocateHandleBuffer(SearchType, Protocol, SearchKey, NoHandles, Buffer);
  if (!EFI_ERROR(Status) && Buffer != nullptr && CalledFromDriver(__builtin_return_address(0))) {
    TrackBuffer(*Buffer, "handle buffer");
  }
  return Status;
}

EFI_STATUS EFIAPI TrackingFreePool(VOID* Buffer) {
  // The latest unfreed entry for this address: an address can be handed out again after a free.
  for (UINTN I = sPools.Count; I-- > 0;) {
    if (sPools.Buffers[I].Buffer == Buffer && sPools.Buffers[I].Frees == 0) {
      ++sPools.Buffers[I].Frees;
      break;
    }
  }
  return sPools.FirmwareFreePool(Buffer);
}

void RefreshBootServicesCrc() {
  UINT32 Crc = 0;
  sBS->Hdr.CRC32 = 0;
  sBS->CalculateCrc32(sBS, sBS->Hdr.HeaderSize, &Crc);
  sBS->Hdr.CRC32 = Crc;
}

void StartTrackingPools(const EFI_LOADED_IMAGE_PROTOCOL* Driver) {
  sPools.DriverStart = reinterpret_cast<UINTN>(Driver->ImageBase);
  sPools.DriverEnd = sPools.DriverStart + Driver->ImageSize;
  sPools.FirmwareFreePool = sBS->FreePool;
  sPools.FirmwareLocateHandleBuffer = sBS->LocateHandleBuffer;
  sBS->FreePool = TrackingFreePool;
  sBS->LocateHandleBuffer = TrackingLocateHandleBuffer;
  RefreshBootServicesCrc();
  sPools.Active = true;
}

void StopTrackingPools() {
  if (!sPools.Active) {
    return;
  }
  sPools.Active = false;
  sBS->FreePool = sPools.FirmwareFreePool;
  sBS->LocateHandleBuffer = sPools.FirmwareLocateHandleBuffer;
  RefreshBootServicesCrc();
}

// ---------------------------------------------------------------------------------------------
// Platform inputs: a firmware volume holding the SSDT file and the DMAR template file, one raw
// section per table.

constexpr UINTN kMaxSections = 4;
constexpr UINTN kMaxFiles = 2;
struct TestFile {
  EFI_GUID Name;
  const UINT8* Section[kMaxSections];
  UINTN SectionSize[kMaxSections];
  UINTN SectionCount;
};
struct TestVolume {
  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol;
  TestFile Files[kMaxFiles];
  UINTN FileCount;
  UINTN ReadSectionCalls;
};
TestVolume sVolume = {};

const TestFile* FindTestFile(const EFI_GUID* Name) {
  for (UINTN I = 0; I < sVolume.FileCount; ++I) {
    if (SameGuid(sVolume.Files[I].Name, *Name)) {
      return &sVolume.Files[I];
    }
  }
  return nullptr;
}

constexpr UINTN kRawSectionHeaderSize = 4;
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
  }
  // The file image: each raw section with its 4-byte header (24-bit size, type), 4-byte aligned.
  auto* Out = static_cast<UINT8*>(*Buffer);
  UINTN At = 0;
  for (UINTN I = 0; I < File->SectionCount; ++I) {
    UINT8 Header[4];
    UINTN SectionSize = kRawSectionHeaderSize + File->SectionSize[I];
    Header[0] = static_cast<UINT8>(SectionSize);
    Header[1] = static_cast<UINT8>(SectionSize >> 8);
    Header[2] = static_cast<UINT8>(SectionSize >> 16);
    Header[3] = EFI_SECTION_RAW;
    for (UINTN B = 0; B < SectionSize && At + B < Capacity; ++B) {
      Out[At + B] = B < 4 ? Header[B] : File->Section[I][B - 4];
    }
    At += (SectionSize + 3) & ~static_cast<UINTN>(3);
  }
  *BufferSize = Capacity < Size ? Capacity : Size;
  return Capacity < Size ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}
EFI_STATUS EFIAPI FvReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID* NameGuid,
                                EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer,
                                UINTN* BufferSize, UINT32* AuthStatus) {
  ++sVolume.ReadSectionCalls;
  if (NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr || AuthStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const TestFile* File = FindTestFile(NameGuid);
  if (File == nullptr || SectionType != EFI_SECTION_RAW || SectionInstance >= File->SectionCount) {
    return EFI_NOT_FOUND;
  }
  *AuthStatus = 0;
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
  return sBS->InstallProtocolInterface(&Handle, &kEfiFirmwareVolume2ProtocolGuid,
                                       EFI_NATIVE_INTERFACE, &sVolume.Protocol);
}

// ---------------------------------------------------------------------------------------------
// Boot-script records: while the driver starts, the firmware's EFI_S3_SAVE_STATE_PROTOCOL
// interface is replaced by one that decodes each Write call, keeps it, and passes it on to the
// firmware's own service.

constexpr UINTN kOpIoWrite = 0x00;
constexpr UINTN kOpMemWrite = 0x02;
constexpr UINTN kOpMemReadWrite = 0x03;
constexpr UINTN kOpMemPoll = 0x0E;

struct BootScriptRecord {
  UINTN OpCode;
  UINTN Width;
  UINT64 Address;
  UINT64 Data;  // the value written, or the OR value, or the value polled for
  UINT64 Mask;  // AND mask or poll mask
  UINTN Count;  // writes only
  EFI_STATUS ForwardStatus;
};
constexpr UINTN kMaxRecords = 256;
struct BootScriptRecorder {
  EFI_S3_SAVE_STATE_PROTOCOL Protocol;
  EFI_S3_SAVE_STATE_PROTOCOL* Firmware;
  EFI_HANDLE Handle;
  BootScriptRecord Records[kMaxRecords];
  UINTN Count;
  UINTN Dropped;
  EFI_STATUS ControlStatus;
};
BootScriptRecorder sRecorder = {};

UINT64 ReadWidth(const VOID* Buffer, UINTN Width) {
  switch (Width) {
    case 0:
      return Byte(Buffer, 0);
    case 1:
      return Read16(Buffer, 0);
    case 2:
      return Read32(Buffer, 0);
    default:
      return Read64(Buffer, 0);
  }
}

EFI_STATUS EFIAPI RecordingWrite(const EFI_S3_SAVE_STATE_PROTOCOL*, UINTN OpCode, ...) {
  __builtin_va_list Args;
  __builtin_va_start(Args, OpCode);
  BootScriptRecord R = {};
  R.OpCode = OpCode;
  EFI_S3_SAVE_STATE_PROTOCOL* F = sRecorder.Firmware;
  if (OpCode == kOpIoWrite || OpCode == kOpMemWrite) {
    R.Width = __builtin_va_arg(Args, UINTN);
    R.Address = __builtin_va_arg(Args, UINT64);
    R.Count = __builtin_va_arg(Args, UINTN);
    VOID* Buffer = __builtin_va_arg(Args, VOID*);
    R.Data = Buffer != nullptr && R.Width <= 3 ? ReadWidth(Buffer, R.Width) : 0;
    R.ForwardStatus = F->Write(F, OpCode, R.Width, R.Address, R.Count, Buffer);
  } else if (OpCode == kOpMemReadWrite || OpCode == kOpMemPoll) {
    R.Width = __builtin_va_arg(Args, UINTN);
    R.Address = __builtin_va_arg(Args, UINT64);
    VOID* Data = __builtin_va_arg(Args, VOID*);
    VOID* Mask = __builtin_va_arg(Args, VOID*);
    bool Readable = Data != nullptr && Mask != nullptr && R.Width <= 3;
    R.Data = Readable ? ReadWidth(Data, R.Width) : 0;
    R.Mask = Readable ? ReadWidth(Mask, R.Width) : 0;
    if (OpCode == kOpMemReadWrite) {
      R.ForwardStatus = F->Write(F, OpCode, R.Width, R.Address, Data, Mask);
    } else {
      UINT64 Delay = __builtin_va_arg(Args, UINT64);
      UINT64 Loops = __builtin_va_arg(Args, UINT64);
      R.ForwardStatus = F->Write(F, OpCode, R.Width, R.Address, Data, Mask, Delay, Loops);
    }
  } else {
    R.ForwardStatus = EFI_UNSUPPORTED;  // not a record kind the driver makes
  }
  __builtin_va_end(Args);
  if (sRecorder.Count < kMaxRecords) {
    sRecorder.Records[sRecorder.Count++] = R;
  } else {
    ++sRecorder.Dropped;
  }
  return R.ForwardStatus;
}

EFI_STATUS EFIAPI ForwardInsert(const EFI_S3_SAVE_STATE_PROTOCOL*, BOOLEAN, VOID**, UINTN, ...) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ForwardLabel(const EFI_S3_SAVE_STATE_PROTOCOL*, BOOLEAN BeforeOrAfter,
                               BOOLEAN CreateIfNotFound, VOID** Position, const CHAR8* Label) {
  EFI_S3_SAVE_STATE_PROTOCOL* F = sRecorder.Firmware;
  return F->Label(F, BeforeOrAfter, CreateIfNotFound, Position, Label);
}
EFI_STATUS EFIAPI ForwardCompare(const EFI_S3_SAVE_STATE_PROTOCOL*, VOID* Position1,
                                 VOID* Position2, UINTN* RelativePosition) {
  EFI_S3_SAVE_STATE_PROTOCOL* F = sRecorder.Firmware;
  return F->Compare(F, Position1, Position2, RelativePosition);
}

// Puts the recorder in place of the firmware's interface; false when the firmware has none.
bool InterposeBootScript() {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(sBS->LocateHandleBuffer(ByProtocol, &kEfiS3SaveStateProtocolGuid, nullptr, &Count,
                                        &Handles)) ||
      Count == 0) {
    return false;
  }
  EFI_HANDLE Handle = Handles[0];
  sBS->FreePool(Handles);
  VOID* Interface = nullptr;
  if (EFI_ERROR(sBS->HandleProtocol(Handle, &kEfiS3SaveStateProtocolGuid, &Interface)) ||
      Interface == nullptr) {
    return false;
  }
  sRecorder.Firmware = static_cast<EFI_S3_SAVE_STATE_PROTOCOL*>(Interface);
  sRecorder.Handle = Handle;
  // A well-formed record of the test's own: one byte to the POST-code port, harmless on resume.
  UINT64 PostCode = 0;
  sRecorder.ControlStatus =
      sRecorder.Firmware->Write(sRecorder.Firmware, kOpIoWrite, static_cast<UINTN>(0),
                                static_cast<UINT64>(0x80), static_cast<UINTN>(1), &PostCode);
  sRecorder.Protocol.Write = RecordingWrite;
  sRecorder.Protocol.Insert = ForwardInsert;
  sRecorder.Protocol.Label = ForwardLabel;
  sRecorder.Protocol.Compare = ForwardCompare;
  return !EFI_ERROR(sBS->ReinstallProtocolInterface(Handle, &kEfiS3SaveStateProtocolGuid, Interface,
                                                    &sRecorder.Protocol));
}

void RestoreBootScript() {
  if (sRecorder.Firmware != nullptr) {
    sBS->ReinstallProtocolInterface(sRecorder.Handle, &kEfiS3SaveStateProtocolGuid,
                                    &sRecorder.Protocol, sRecorder.Firmware);
  }
}

// ---------------------------------------------------------------------------------------------
// Observations after the driver has started.

VOID* Locate(const EFI_GUID& Guid, EFI_STATUS* Status) {
  VOID* Interface = nullptr;
  *Status = sBS->LocateProtocol(&Guid, nullptr, &Interface);
  return EFI_ERROR(*Status) ? nullptr : Interface;
}

// The memory-map type of the descriptor that holds [Address, Address + Size), or -1.
INT64 MemoryTypeOf(UINT64 Address, UINT64 Size) {
  UINTN MapSize = 0;
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  EFI_STATUS Status = sBS->GetMemoryMap(&MapSize, nullptr, &Key, &DescriptorSize, &Version);
  if (Status != EFI_BUFFER_TOO_SMALL || DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    return -1;
  }
  MapSize += 8 * DescriptorSize;
  auto* Map = static_cast<UINT8*>(AllocateZero(EfiLoaderData, MapSize));
  if (Map == nullptr) {
    return -1;
  }
  Status = sBS->GetMemoryMap(&MapSize, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(Map), &Key,
                             &DescriptorSize, &Version);
  INT64 Result = -1;
  if (!EFI_ERROR(Status)) {
    for (UINTN At = 0; At + DescriptorSize <= MapSize; At += DescriptorSize) {
      const auto* D = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(Map + At);
      UINT64 Start = D->PhysicalStart;
      UINT64 End = Start + D->NumberOfPages * EFI_PAGE_SIZE;
      if (Address >= Start && Address + Size <= End) {
        Result = D->Type;
        break;
      }
    }
  }
  sBS->FreePool(Map);
  return Result;
}

UINT8 TableChecksum(const UINT8* Table, UINT32 Length) {
  UINT8 Sum = 0;
  for (UINT32 I = 0; I < Length; ++I) {
    Sum = static_cast<UINT8>(Sum + Table[I]);
  }
  return Sum;
}

struct SsdtSearch {
  const UINT8* SaSsdt = nullptr;
  UINTN SaSsdtCount = 0;
  UINTN DecoyCount = 0;
  bool XsdtFound = false;
};

SsdtSearch FindInstalledSsdts() {
  SsdtSearch Result;
  const auto* Rsdp = static_cast<const ACPI_RSDP*>(FindConfigTable(kEfiAcpi20TableGuid));
  if (Rsdp == nullptr || Rsdp->Signature != kRsdpSignature || Rsdp->Revision < 2 ||
      Rsdp->XsdtAddress == 0) {
    return Result;
  }
  const auto* Xsdt = reinterpret_cast<const UINT8*>(static_cast<UINTN>(Rsdp->XsdtAddress));
  if (Read32(Xsdt, 0) != kXsdtSignature) {
    return Result;
  }
  Result.XsdtFound = true;
  UINT32 Length = Read32(Xsdt, kAcpiHeaderLengthOffset);
  for (UINT32 At = sizeof(EFI_ACPI_DESCRIPTION_HEADER); At + 8 <= Length; At += 8) {
    const auto* Table = reinterpret_cast<const UINT8*>(static_cast<UINTN>(Read64(Xsdt, At)));
    if (Table == nullptr || Read32(Table, 0) != kSsdtSignature) {
      continue;
    }
    UINT64 OemTableId = Read64(Table, kAcpiHeaderOemTableIdOffset);
    if (OemTableId == kSaSsdtOemTableId) {
      ++Result.SaSsdtCount;
      Result.SaSsdt = Table;
    } else if (OemTableId == kDecoyOemTableId) {
      ++Result.DecoyCount;
    }
  }
  return Result;
}

// Offset of the first "SANV" name at offset 3 or later whose 13 bytes fit the table, or 0.
UINT32 FindSanv(const UINT8* Table) {
  UINT32 Length = Read32(Table, kAcpiHeaderLengthOffset);
  for (UINT32 At = 3; At + 13 <= Length; ++At) {
    if (Table[At] == 'S' && Table[At + 1] == 'A' && Table[At + 2] == 'N' && Table[At + 3] == 'V') {
      return At;
    }
  }
  return 0;
}

// The driver's address translation interface.
struct DramAddress {
  UINT8 Reserved;
  UINT8 Channel;
  UINT8 Dimm;
  UINT8 Rank;
  UINT8 BankGroup;
  UINT8 Bank;
  UINT16 Column;
  UINT32 Row;
};
static_assert(sizeof(DramAddress) == 12, "DramAddress layout");
struct AddressTranslationProtocol {
  EFI_STATUS(EFIAPI* DramToSystemAddress)(const DramAddress* Address, UINT64* SystemAddress);
  EFI_STATUS(EFIAPI* SystemToDramAddress)(UINT64 SystemAddress, DramAddress* Address);
};

// ---------------------------------------------------------------------------------------------

void CheckLegacyRegion() {
  EFI_STATUS Status;
  auto* Region =
      static_cast<EFI_LEGACY_REGION2_PROTOCOL*>(Locate(kEfiLegacyRegion2ProtocolGuid, &Status));
  Check("Legacy Region 2 protocol installed", Region != nullptr,
        StatusDetail("LocateProtocol", Status));
  if (Region == nullptr) {
    return;
  }
  UINT32 Count = 0x5A5A5A5A;
  EFI_LEGACY_REGION_DESCRIPTOR* Descriptor = reinterpret_cast<EFI_LEGACY_REGION_DESCRIPTOR*>(0x1);
  Status = Region->GetInfo(Region, &Count, &Descriptor);
  Check("Legacy Region 2 GetInfo returns EFI_UNSUPPORTED and writes nothing",
        Status == EFI_UNSUPPORTED && Count == 0x5A5A5A5A &&
            Descriptor == reinterpret_cast<EFI_LEGACY_REGION_DESCRIPTOR*>(0x1),
        StatusDetail("GetInfo", Status));
  UINT32 Granularity = 0x12345678;
  Status = Region->Lock(Region, 0xBFFFF, 0x1000, &Granularity);
  Check("Legacy Region 2 Lock below 0xC0000 is EFI_INVALID_PARAMETER",
        Status == EFI_INVALID_PARAMETER && Granularity == 0x12345678, StatusDetail("Lock", Status));
  Granularity = 0;
  Status = Region->UnLock(Region, 0xC0000, 0x8000, &Granularity);
  Line Detail = StatusDetail("UnLock", Status);
  Detail.Add(", granularity ").Hex(Granularity);
  Check("Legacy Region 2 UnLock 0xC0000-0xC7FFF succeeds with granularity 0x4000",
        Status == EFI_SUCCESS && Granularity == 0x4000, Detail);
}

void CheckSaNvsArea(EFI_HANDLE DriverHandle, bool WithInputs, bool Bare) {
  EFI_STATUS Status;
  auto** Protocol = static_cast<UINT8**>(Locate(kSaNvsAreaProtocolGuid, &Status));
  Check("SaNvsAreaProtocol installed", Protocol != nullptr, StatusDetail("LocateProtocol", Status));
  if (Protocol == nullptr) {
    return;
  }
  VOID* OnImage = nullptr;
  Status = sBS->HandleProtocol(DriverHandle, &kSaNvsAreaProtocolGuid, &OnImage);
  Check("SaNvsAreaProtocol is on the driver's image handle",
        !EFI_ERROR(Status) && OnImage == Protocol, StatusDetail("HandleProtocol", Status));

  UINT8* Area = *Protocol;
  UINT64 Address = reinterpret_cast<UINTN>(Area);
  Line AddressDetail;
  AddressDetail.Add("area at ").Hex(Address);
  Check("SaNvsArea lies below 4 GB", Area != nullptr && Address + kSaNvsAreaSize <= 0x100000000ULL,
        AddressDetail);
  if (Area == nullptr) {
    return;
  }
  INT64 Type = MemoryTypeOf(Address, kSaNvsAreaSize);
  Line TypeDetail;
  TypeDetail.Add("memory type ").Dec(static_cast<UINT64>(Type));
  Check("SaNvsArea is ACPI NVS memory in the memory map", Type == EfiACPIMemoryNVS, TypeDetail);

  Line Fields;
  Fields.Add("0x0B6=").Hex(Read32(Area, 0x0B6)).Add(" 0x0EA=").Hex(Read32(Area, 0x0EA));
  Check("SaNvsArea holds the configuration-window base and the CPUID signature",
        Read32(Area, 0x0B6) == 0xF8000000U && Read32(Area, 0x0EA) == CpuidEax(1), Fields);
  Line Constants;
  Constants.Add("0x080=").Hex(Byte(Area, 0x080)).Add(" 0x0D0=").Hex(Read16(Area, 0x0D0));
  Constants.Add(" 0x0D2=").Hex(Read16(Area, 0x0D2));
  Check("SaNvsArea holds the fixed values 100 and 0x0846",
        Byte(Area, 0x080) == 100 && Read16(Area, 0x0D0) == 0x0846 && Read16(Area, 0x0D2) == 0x0846,
        Constants);
  if (Bare) {
    // Without an SaDataHob the fields that come from it stay 0.
    bool Zero = true;
    Line ZeroDetail;
    for (const HobValue& H : kHobValues) {
      if (Byte(Area, H.NvsOffset) != 0) {
        Zero = false;
        ZeroDetail.Add("at ").Hex(H.NvsOffset).Add("=").Hex(Byte(Area, H.NvsOffset)).Add(" ");
      }
    }
    Check("without an SaDataHob its SaNvsArea fields stay 0", Zero, ZeroDetail);
  }
  if (!WithInputs) {
    return;
  }
  bool GraphicsOk = true;
  Line GraphicsDetail;
  for (const GraphicsValue& G : kGraphicsValues) {
    if (Byte(Area, G.NvsOffset) != G.Value) {
      GraphicsOk = false;
      GraphicsDetail.Add("at ").Hex(G.NvsOffset).Add("=").Hex(Byte(Area, G.NvsOffset)).Add(" ");
    }
  }
  Check("SaNvsArea carries the GraphicsConfig bytes of the published SaPolicy", GraphicsOk,
        GraphicsDetail);
  bool PcieOk = true;
  for (UINTN I = 0; I < 3; ++I) {
    PcieOk = PcieOk && Byte(Area, 0x0C8 + 2 * I) == kLtrEnable[I] &&
             Byte(Area, 0x0C9 + 2 * I) == kObffEnable[I];
  }
  Check("SaNvsArea carries LtrEnable and ObffEnable of the published PcieConfig", PcieOk);
  bool HobOk = true;
  Line HobDetail;
  for (const HobValue& H : kHobValues) {
    if (Byte(Area, H.NvsOffset) != H.Value) {
      HobOk = false;
      HobDetail.Add("at ").Hex(H.NvsOffset).Add("=").Hex(Byte(Area, H.NvsOffset)).Add(" ");
    }
  }
  Check("SaNvsArea carries the bytes of the published SaDataHob", HobOk, HobDetail);
}

void CheckAddressTranslation() {
  EFI_STATUS Status;
  auto* Translation =
      static_cast<AddressTranslationProtocol*>(Locate(kAddressTranslationProtocolGuid, &Status));
  Check("AddressTranslationProtocol installed", Translation != nullptr,
        StatusDetail("LocateProtocol", Status));
  if (Translation == nullptr) {
    return;
  }
  // QEMU's host bridge: the translation services read registers 0x48 and 0x60 through
  // 0xCF8/0xCFC, as the test does here.
  UINT32 MchBar = PciCf8Read32(0, 0, 0, 0x48);
  UINT32 Window = PciCf8Read32(0, 0, 0, 0x60);
  Line Registers;
  Registers.Add("host bridge 0x48=").Hex(MchBar).Add(" 0x60=").Hex(Window);
  if ((MchBar & 1) != 0 && (Window & 1) != 0) {
    Skip("address translation with a disabled register block", Registers.Text);
    return;
  }
  DramAddress Record;
  __builtin_memset(&Record, 0xA5, sizeof(Record));
  Status = Translation->SystemToDramAddress(0x100000, &Record);
  bool Untouched = true;
  for (UINTN I = 0; I < sizeof(Record); ++I) {
    Untouched = Untouched && reinterpret_cast<const UINT8*>(&Record)[I] == 0xA5;
  }
  Line Detail = StatusDetail("SystemToDramAddress", Status);
  Detail.Add(", ").Add(Registers.Text);
  Check("SystemToDramAddress on a disabled register block: EFI_UNSUPPORTED, record untouched",
        Status == EFI_UNSUPPORTED && Untouched, Detail);
  UINT64 System = 0x1122334455667788ULL;
  Status = Translation->DramToSystemAddress(&Record, &System);
  Check("DramToSystemAddress on a disabled register block: EFI_UNSUPPORTED, output untouched",
        Status == EFI_UNSUPPORTED && System == 0x1122334455667788ULL,
        StatusDetail("DramToSystemAddress", Status));
}

void CheckSaSsdt(bool Published, bool Bare) {
  if (Bare) {
    SsdtSearch Found = FindInstalledSsdts();
    Line Detail;
    Detail.Add("SaSsdt tables ").Dec(Found.SaSsdtCount);
    Check("no SaSsdt is installed when no firmware volume holds its file",
          Found.XsdtFound && Found.SaSsdtCount == 0, Detail);
    return;
  }
  if (!Published) {
    Skip("SaSsdt installed", "the test could not publish the firmware volume");
    return;
  }
  EFI_STATUS Status;
  UINT8** Protocol = static_cast<UINT8**>(Locate(kSaNvsAreaProtocolGuid, &Status));
  const UINT8* Area = Protocol != nullptr ? *Protocol : nullptr;
  SsdtSearch Found = FindInstalledSsdts();
  Line Detail;
  Detail.Add("XSDT ").Add(Found.XsdtFound ? "found" : "missing").Add(", SaSsdt tables ");
  Detail.Dec(Found.SaSsdtCount).Add(", sections read ").Dec(sVolume.ReadSectionCalls);
  Check("exactly one SaSsdt among the installed ACPI tables (RSDP, XSDT)", Found.SaSsdtCount == 1,
        Detail);
  Line DecoyDetail;
  DecoyDetail.Add("tables with the other OEM table ID: ").Dec(Found.DecoyCount);
  Check("the table with another OEM table ID in the same file is not installed",
        Found.XsdtFound && Found.DecoyCount == 0, DecoyDetail);
  if (Found.SaSsdt == nullptr) {
    return;
  }
  UINT32 Length = Read32(Found.SaSsdt, kAcpiHeaderLengthOffset);
  Line SumDetail;
  SumDetail.Add("length ").Dec(Length).Add(", byte sum ").Hex(TableChecksum(Found.SaSsdt, Length));
  Check("SaSsdt has a valid checksum", Length >= 36 && TableChecksum(Found.SaSsdt, Length) == 0,
        SumDetail);
  UINT32 Name = FindSanv(Found.SaSsdt);
  Line RegionDetail;
  if (Name != 0) {
    RegionDetail.Add("offset ").Hex(Read32(Found.SaSsdt, Name + 6));
    RegionDetail.Add(" length ").Dec(Read16(Found.SaSsdt, Name + 11));
    RegionDetail.Add(", area ").Hex(reinterpret_cast<UINTN>(Area));
  }
  Check("SaSsdt's SANV region points at the SaNvsArea with length 500",
        Name != 0 && Area != nullptr && Byte(Found.SaSsdt, Name - 2) == 0x5B &&
            Byte(Found.SaSsdt, Name - 1) == 0x80 &&
            Read32(Found.SaSsdt, Name + 6) == static_cast<UINT32>(reinterpret_cast<UINTN>(Area)) &&
            Read16(Found.SaSsdt, Name + 11) == kSaNvsAreaSize,
        RegionDetail);
}

// The DMAR tables among the installed ACPI tables: how many, and the last one.
struct DmarSearch {
  const UINT8* Table = nullptr;
  UINTN Count = 0;
};
DmarSearch FindInstalledDmar() {
  DmarSearch Result;
  const auto* Rsdp = static_cast<const ACPI_RSDP*>(FindConfigTable(kEfiAcpi20TableGuid));
  if (Rsdp == nullptr || Rsdp->Signature != kRsdpSignature || Rsdp->XsdtAddress == 0) {
    return Result;
  }
  const auto* Xsdt = reinterpret_cast<const UINT8*>(static_cast<UINTN>(Rsdp->XsdtAddress));
  UINT32 Length = Read32(Xsdt, kAcpiHeaderLengthOffset);
  for (UINT32 At = sizeof(EFI_ACPI_DESCRIPTION_HEADER); At + 8 <= Length; At += 8) {
    const auto* Table = reinterpret_cast<const UINT8*>(static_cast<UINTN>(Read64(Xsdt, At)));
    if (Table != nullptr && Read32(Table, 0) == kDmarSignature) {
      ++Result.Count;
      Result.Table = Table;
    }
  }
  return Result;
}

void CheckDmar(bool Published, bool Bare) {
  DmarSearch Found = FindInstalledDmar();
  Line CountDetail;
  CountDetail.Dec(Found.Count).Add(" DMAR tables");
  if (Bare || !Published) {
    Check("no DMAR is installed when no firmware volume holds its template", Found.Count == 0,
          CountDetail);
    return;
  }
  // QEMU's host bridge leaves MCHBAR (0x4C:0x48) at 0: no remapping unit has a register base,
  // and a DMAR reporting a unit at address 0 is one the operating system discards whole.
  UINT64 MchBar =
      (static_cast<UINT64>(PciCf8Read32(0, 0, 0, 0x4C)) << 32 | PciCf8Read32(0, 0, 0, 0x48)) &
      ~1ULL;
  if (MchBar == 0) {
    CountDetail.Add(", host bridge 0x48=").Hex(PciCf8Read32(0, 0, 0, 0x48));
    Check("no DMAR is installed when no remapping unit has a register base", Found.Count == 0,
          CountDetail);
    return;
  }
  Check("exactly one DMAR among the installed ACPI tables", Found.Count == 1, CountDetail);
  if (Found.Table == nullptr) {
    return;
  }
  const UINT8* T = Found.Table;
  UINT32 Length = Read32(T, kAcpiHeaderLengthOffset);
  Line SumDetail;
  SumDetail.Add("length ").Dec(Length).Add(", byte sum ").Hex(TableChecksum(T, Length));
  Check("the DMAR has a valid checksum and fits its 208-byte template",
        Length >= kDmarHeaderSize && Length <= kDmarTemplateSize && TableChecksum(T, Length) == 0,
        SumDetail);
  bool Header = __builtin_memcmp(T + kAcpiHeaderOemIdOffset, "VEXIL ", 6) == 0 &&
                Read32(T, kAcpiHeaderOemRevisionOffset) == 2 &&
                __builtin_memcmp(T + kAcpiHeaderCreatorIdOffset, "VEXL", 4) == 0 &&
                Read32(T, kAcpiHeaderCreatorRevisionOffset) == 0x01000013;
  Check("the DMAR header carries the driver's OEM ID, OEM revision and creator", Header);
  // The OEM table ID comes from the platform's PCD token 398, read here the same way.
  EFI_STATUS Status;
  auto* Pcd = static_cast<PCD_PROTOCOL*>(Locate(kPcdProtocolGuid, &Status));
  if (Pcd != nullptr) {
    UINT64 Expected = Pcd->Get64(kPcdAcpiDefaultOemTableIdToken);
    Line IdDetail;
    IdDetail.Add("table ").Hex(Read64(T, kAcpiHeaderOemTableIdOffset)).Add(", PCD ").Hex(Expected);
    Check("the DMAR OEM table ID is the platform's PCD token 398",
          Read64(T, kAcpiHeaderOemTableIdOffset) == Expected, IdDetail);
  } else {
    Skip("the DMAR OEM table ID", "the firmware has no PCD protocol");
  }
  // Flags: x2APIC opt-out (bit 1) and DMA control opt-in (bit 2) from the published
  // SaDataHob; bit 0 stays as the template has it, since the HOB reports no interrupt remapping.
  UINT8 Flags = Byte(T, kDmarFlagsOffset);
  Line FlagDetail;
  FlagDetail.Add("flags ").Hex(Flags);
  Check("the DMAR flags follow the SaDataHob's x2APIC opt-out and DMA control opt-in",
        (Flags & 0x07) == 0x06, FlagDetail);
}

void CheckBootScript(bool Interposed) {
  if (!Interposed) {
    Skip("boot-script records", "the firmware has no EFI_S3_SAVE_STATE_PROTOCOL");
    return;
  }
  Line CountDetail;
  CountDetail.Dec(sRecorder.Count).Add(" records");
  Check("the driver records its boot script through EFI_S3_SAVE_STATE_PROTOCOL",
        sRecorder.Count > 0 && sRecorder.Dropped == 0, CountDetail);
  bool WellFormed = true;
  bool Consistent = true;
  Line Detail;
  Line Rejected;
  for (UINTN I = 0; I < sRecorder.Count; ++I) {
    const BootScriptRecord& R = sRecorder.Records[I];
    bool Known = R.OpCode == kOpIoWrite || R.OpCode == kOpMemWrite || R.OpCode == kOpMemReadWrite ||
                 R.OpCode == kOpMemPoll;
    bool Writes = R.OpCode == kOpIoWrite || R.OpCode == kOpMemWrite;
    if (!Known || R.Width > 3 || (Writes && R.Count != 1) ||
        (R.OpCode == kOpIoWrite && R.Address > 0xFFFF)) {
      if (WellFormed) {
        Detail.Add("record ").Dec(I).Add(" opcode ").Hex(R.OpCode).Add(" width ").Hex(R.Width);
        Detail.Add(" address ").Hex(R.Address);
      }
      WellFormed = false;
    }
    if (R.ForwardStatus != sRecorder.ControlStatus) {
      if (Consistent) {
        Rejected.Add("record ").Dec(I).Add(" opcode ").Hex(R.OpCode).Add(" width ").Hex(R.Width);
        Rejected.Add(" address ").Hex(R.Address).Add(" status ").Hex(R.ForwardStatus);
        Rejected.Add(", ");
      }
      Consistent = false;
    }
  }
  Check("every record has a driver opcode, a PI width code and one value", WellFormed, Detail);
  Rejected.Add("test's own record: status ").Hex(sRecorder.ControlStatus);
  // After End of DXE a firmware may close its boot script to DXE writers; the test's own
  // well-formed record shows which answer a correct record gets at this point of the boot.
  Check("the firmware answers every record as it answers a well-formed record of the test",
        Consistent, Rejected);
  // The host-bridge lock register: a dword address to 0xCF8, then the byte to its data port,
  // carrying the value that the register holds now.
  UINT32 Register = 0x88;
  UINT32 Cf8 = 0x80000000U | (Register & 0xFC);
  UINT8 Now = static_cast<UINT8>(PciCf8Read32(0, 0, 0, Register & 0xFC) >> (8 * (Register & 3)));
  bool Found = false;
  Line LockDetail;
  for (UINTN I = 0; I + 1 < sRecorder.Count; ++I) {
    const BootScriptRecord& A = sRecorder.Records[I];
    const BootScriptRecord& B = sRecorder.Records[I + 1];
    if (A.OpCode == kOpIoWrite && A.Width == 2 && A.Address == 0xCF8 && A.Data == Cf8 &&
        B.OpCode == kOpIoWrite && B.Width == 0 && B.Address == 0xCFC + (Register & 3)) {
      Found = B.Data == Now;
      LockDetail.Add("recorded ").Hex(B.Data).Add(", register now ").Hex(Now);
      break;
    }
  }
  Check("the boot script restores host-bridge register 0x88 through 0xCF8/0xCFC with its value",
        Found, LockDetail);
}

// Whether the firmware's PCI bus driver lists a display controller (base class 0x03) on a bus
// other than 0, found through the firmware's own PCI I/O instances.
bool DisplayControllerOffBusZero() {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(
          sBS->LocateHandleBuffer(ByProtocol, &kEfiPciIoProtocolGuid, nullptr, &Count, &Handles))) {
    return false;
  }
  bool Found = false;
  for (UINTN I = 0; I < Count && !Found; ++I) {
    VOID* Interface = nullptr;
    if (EFI_ERROR(sBS->HandleProtocol(Handles[I], &kEfiPciIoProtocolGuid, &Interface))) {
      continue;
    }
    auto* PciIo = static_cast<EFI_PCI_IO_PROTOCOL*>(Interface);
    UINT8 Header[64];
    UINTN Segment, Bus, Device, Function;
    Found = !EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 0, 16, Header)) &&
            Header[0x0B] == 0x03 &&
            !EFI_ERROR(PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function)) && Bus > 0;
  }
  sBS->FreePool(Handles);
  return Found;
}

// The discrete OpRegion: QEMU has no device with the platform's discrete graphics device ID, so
// SaNvsArea 0x130 names a zeroed 8 KB block of ACPI NVS below 4 GB.
void CheckDiscreteOpRegion() {
  EFI_STATUS Status;
  auto** Nvs = static_cast<UINT8**>(Locate(kSaNvsAreaProtocolGuid, &Status));
  if (Nvs == nullptr || *Nvs == nullptr) {
    Check("SaNvsArea for the discrete OpRegion", false, StatusDetail("LocateProtocol", Status));
    return;
  }
  UINT32 Address = Read32(*Nvs, 0x130);
  INT64 Type = Address == 0 ? -1 : MemoryTypeOf(Address, kIgdOpRegionSize);
  bool Zero = Address != 0;
  for (UINTN I = 0; Zero && I < kIgdOpRegionSize; ++I) {
    Zero = reinterpret_cast<const UINT8*>(static_cast<UINTN>(Address))[I] == 0;
  }
  Line Detail;
  Detail.Add("SaNvsArea 0x130=").Hex(Address).Add(", memory type ").Dec(static_cast<UINT64>(Type));
  Check("SaNvsArea 0x130 names a zeroed 8 KB ACPI NVS discrete OpRegion",
        Type == EfiACPIMemoryNVS && Zero, Detail);
}

// The IGD OpRegion. Whether the driver fills its header depends on what the IGD's vendor and
// device ID read through the configuration window; the test reads the same register.
[[maybe_unused]] void CheckIgdOpRegion(bool WithInputs, bool Bare) {
  EFI_STATUS Status;
  auto** Protocol = static_cast<UINT8**>(Locate(kIgdOpRegionProtocolGuid, &Status));
  if (Bare) {
    // Without SaPolicy the OpRegion step does nothing: no block, no protocol, no address.
    auto** Nvs = static_cast<UINT8**>(Locate(kSaNvsAreaProtocolGuid, &Status));
    Check("without SaPolicy no IgdOpRegion is built",
          Protocol == nullptr && Nvs != nullptr && *Nvs != nullptr && Read32(*Nvs, 0) == 0);
    return;
  }
  Check("IgdOpRegionProtocol installed", Protocol != nullptr,
        StatusDetail("LocateProtocol", Status));
  if (Protocol == nullptr || *Protocol == nullptr) {
    return;
  }
  UINT8* Region = *Protocol;
  UINT64 Address = reinterpret_cast<UINTN>(Region);
  INT64 Type = MemoryTypeOf(Address, kIgdOpRegionSize);
  Line TypeDetail;
  TypeDetail.Add("at ").Hex(Address).Add(", memory type ").Dec(static_cast<UINT64>(Type));
  Check("IgdOpRegion: 8 KB of ACPI NVS memory below 4 GB",
        Type == EfiACPIMemoryNVS && Address + kIgdOpRegionSize <= 0x100000000ULL, TypeDetail);
  auto** Nvs = static_cast<UINT8**>(Locate(kSaNvsAreaProtocolGuid, &Status));
  Line NvsDetail;
  if (Nvs != nullptr && *Nvs != nullptr) {
    NvsDetail.Add("SaNvsArea 0x000=").Hex(Read32(*Nvs, 0));
  }
  Check("SaNvsArea offset 0 holds the IgdOpRegion address",
        Nvs != nullptr && *Nvs != nullptr && Read32(*Nvs, 0) == static_cast<UINT32>(Address),
        NvsDetail);
  if (!WithInputs) {
    return;
  }
  volatile const UINT32* IgdId = reinterpret_cast<volatile const UINT32*>(0xF8010000ULL);
  UINT32 Id = *IgdId;
  Line IdDetail;
  IdDetail.Add("IGD ID through the window ").Hex(Id);
  if (Id == 0xFFFFFFFF) {
    bool Zero = true;
    for (UINTN I = 0; I < kIgdOpRegionSize; ++I) {
      Zero = Zero && Region[I] == 0;
    }
    Check("IgdOpRegion stays zero when no IGD answers", Zero, IdDetail);
    return;
  }
  // End of DXE has run: PlatformConfig has bit 8 set, and bit 7 when a display controller sits
  // off bus 0, as the firmware's own PCI I/O instances tell.
  bool External = DisplayControllerOffBusZero();
  UINT32 PlatformConfig = kPlatformConfigValue | 0x2U | 0x100U | (External ? 0x80U : 0U);
  bool HeaderOk = __builtin_memcmp(Region, "VexilGraphicsMem", 16) == 0 &&
                  Read32(Region, 0x010) == 8 && Read32(Region, 0x014) == 0x02000000 &&
                  Read32(Region, 0x058) == 0x1F && Read32(Region, 0x060) == PlatformConfig;
  IdDetail.Add(", PlatformConfig ")
      .Hex(Read32(Region, 0x060))
      .Add(", expected ")
      .Hex(PlatformConfig);
  Check("IgdOpRegion header: signature, size, version, mailboxes, PlatformConfig", HeaderOk,
        IdDetail);
  bool LevelsOk = true;
  for (UINTN I = 0; I < kBacklightLevels; ++I) {
    LevelsOk = LevelsOk && Read16(Region, 0x31C + 2 * I) == BacklightLevel(I);
  }
  UINT32 Conservation = (static_cast<UINT32>(kGraphicsValues[5].Value) & 0x1F) << 1;
  bool BacklightOk = Read32(Region, 0x310) == 0xFF && Read32(Region, 0x314) == 0x80000006 &&
                     Read32(Region, 0x318) == 0x80000064 && LevelsOk &&
                     Read32(Region, 0x39E) == Conservation &&
                     Read32(Region, 0x3A6) == kPlatformEventsValue;
  Check("IgdOpRegion backlight group and PlatformEvents from the published GraphicsConfig",
        BacklightOk);
  // The register write for S3: register 0xFC as it reads back through the window.
  UINT32 OpRegionRegister = *reinterpret_cast<volatile const UINT32*>(0xF80100FCULL);
  bool Recorded = false;
  for (UINTN I = 0; I < sRecorder.Count; ++I) {
    const BootScriptRecord& R = sRecorder.Records[I];
    Recorded = Recorded || (R.OpCode == kOpMemWrite && R.Width == 2 && R.Address == 0xF80100FC &&
                            R.Data == OpRegionRegister);
  }
  Line RecordDetail;
  RecordDetail.Add("register 0xFC reads ").Hex(OpRegionRegister);
  Check("the boot script restores IGD register 0xFC with the value it reads back", Recorded,
        RecordDetail);
}

void CheckBuffersReleased() {
  UINTN Freed = 0;
  Line Detail;
  for (UINTN I = 0; I < sPools.Count; ++I) {
    if (sPools.Buffers[I].Frees != 0) {
      ++Freed;
    } else if (Detail.Length == 0) {
      Detail.Add("kept: ").Add(sPools.Buffers[I].Source).Add(" at ");
      Detail.Hex(reinterpret_cast<UINTN>(sPools.Buffers[I].Buffer)).Add(", ");
    }
  }
  Detail.Dec(sPools.Count).Add(" obtained, ").Dec(Freed).Add(" freed");
  Check("the driver frees every handle list and firmware section it obtains",
        sPools.Count > 0 && sPools.Dropped == 0 && Freed == sPools.Count, Detail);
}

void EFIAPI IgnoreEvent(EFI_EVENT, VOID*) {}

// ---------------------------------------------------------------------------------------------
// The driver dispatched by the firmware from its own volume (efi_dispatch): nothing is loaded or
// published here; the checks look at what the firmware's boot left, and the SaNvsArea and the
// driver's tables are printed for the host to compare with `sadxe boot` of the same board.

// "SADXE-DUMP TAG OFFSET: hh hh ..." lines, 32 bytes each.
void Dump(const char* Tag, const UINT8* Bytes, UINTN Size) {
  for (UINTN At = 0; At < Size; At += 32) {
    Line L;
    L.Add("SADXE-DUMP ").Add(Tag).Add(" ").Hex(At).Add(":");
    for (UINTN I = At; I < Size && I < At + 32; ++I) {
      const char Pair[4] = {' ', "0123456789abcdef"[Bytes[I] >> 4],
                            "0123456789abcdef"[Bytes[I] & 0xF], 0};
      L.Add(Pair);
    }
    Print(L.Text);
    Print("\n");
  }
}

// Every installed table with this project's OEM ID, dumped under its signature.
void DumpOurTables() {
  const auto* Rsdp = static_cast<const ACPI_RSDP*>(FindConfigTable(kEfiAcpi20TableGuid));
  if (Rsdp == nullptr || Rsdp->Signature != kRsdpSignature || Rsdp->XsdtAddress == 0) {
    return;
  }
  const auto* Xsdt = reinterpret_cast<const UINT8*>(static_cast<UINTN>(Rsdp->XsdtAddress));
  UINT32 Length = Read32(Xsdt, kAcpiHeaderLengthOffset);
  for (UINT32 At = sizeof(EFI_ACPI_DESCRIPTION_HEADER); At + 8 <= Length; At += 8) {
    const auto* Table = reinterpret_cast<const UINT8*>(static_cast<UINTN>(Read64(Xsdt, At)));
    if (Table == nullptr || __builtin_memcmp(Table + kAcpiHeaderOemIdOffset, "VEXIL ", 6) != 0) {
      continue;
    }
    char Tag[5] = {static_cast<char>(Table[0]), static_cast<char>(Table[1]),
                   static_cast<char>(Table[2]), static_cast<char>(Table[3]), 0};
    Dump(Tag, Table, Read32(Table, kAcpiHeaderLengthOffset));
  }
}

// The first GUID HOB named Guid in the HOB list DXE received, dumped under Tag; whether found.
bool DumpGuidHob(const EFI_GUID& Guid, const char* Tag) {
  const auto* List = static_cast<const UINT8*>(FindConfigTable(kEfiHobListGuid));
  for (UINTN Used = 0; List != nullptr && Used < 16 * 1024 * 1024;) {
    UINT16 Type = Read16(List, Used);
    UINT16 Length = Read16(List, Used + 2);
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST || Length < 8) {
      return false;
    }
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION && Length >= 24) {
      EFI_GUID Name;
      __builtin_memcpy(&Name, List + Used + 8, sizeof(Name));
      if (SameGuid(Name, Guid)) {
        Dump(Tag, List + Used, Length);
        return true;
      }
    }
    Used += Length;
  }
  return false;
}

void RunDispatched() {
  Print("sadxe-qemu: the driver was dispatched by the firmware\n");
  Check("the PEI module's SaDataHob is in the HOB list DXE received",
        DumpGuidHob(kSaDataHobGuid, "SADATAHOB"));
  EFI_STATUS Status;
  UINT8** Protocol = static_cast<UINT8**>(Locate(kSaNvsAreaProtocolGuid, &Status));
  const UINT8* Area = Protocol != nullptr ? *Protocol : nullptr;
  Check("SaNvsAreaProtocol installed before any application ran", Area != nullptr,
        StatusDetail("LocateProtocol", Status));
  CheckLegacyRegion();
  CheckAddressTranslation();
  if (Area != nullptr) {
    const UINT64 Address = reinterpret_cast<UINTN>(Area);
    Line Detail;
    Detail.Add("area at ")
        .Hex(Address)
        .Add(", memory type ")
        .Dec(static_cast<UINT64>(MemoryTypeOf(Address, kSaNvsAreaSize)));
    Check("SaNvsArea is ACPI NVS memory below 4 GB",
          Address + kSaNvsAreaSize <= 0x100000000ULL &&
              MemoryTypeOf(Address, kSaNvsAreaSize) == EfiACPIMemoryNVS,
          Detail);
    Dump("NVS", Area, kSaNvsAreaSize);
  }
  SsdtSearch Found = FindInstalledSsdts();
  Line SsdtDetail;
  SsdtDetail.Add("SaSsdt tables ").Dec(Found.SaSsdtCount);
  Check("exactly one SaSsdt among the installed ACPI tables", Found.SaSsdtCount == 1, SsdtDetail);
  if (Found.SaSsdt != nullptr && Area != nullptr) {
    UINT32 Name = FindSanv(Found.SaSsdt);
    Check(
        "SaSsdt's SANV region points at the SaNvsArea with length 500",
        Name != 0 &&
            Read32(Found.SaSsdt, Name + 6) == static_cast<UINT32>(reinterpret_cast<UINTN>(Area)) &&
            Read16(Found.SaSsdt, Name + 11) == kSaNvsAreaSize);
  }
  // The register lock is written by the driver's PCI-enumeration-complete callback; QEMU's host
  // bridge keeps bit 4 of register 0x88, so it shows that OVMF's PCI bus driver reached it.
  Line LockDetail;
  LockDetail.Add("host bridge 0x88=").Hex(PciCf8Read32(0, 0, 0, 0x88));
  Check("PCI enumeration complete reached the driver (register lock written)",
        (PciCf8Read32(0, 0, 0, 0x88) & 0x10) != 0, LockDetail);
  DumpOurTables();
}

void Run(EFI_HANDLE ImageHandle) {
  Print("sadxe-qemu: real-firmware test of SaDxe.efi\n");
  bool VolumeOpen = OpenBootVolume(ImageHandle);
  // The boot volume holds the file "dispatched" when the firmware image ships the driver.
  FileData Dispatched;
  if (VolumeOpen && !EFI_ERROR(ReadBootFile("dispatched", &Dispatched))) {
    RunDispatched();
    return;
  }
  EFI_STATUS Status;
  bool AbsentBefore = Locate(kSaNvsAreaProtocolGuid, &Status) == nullptr &&
                      Locate(kEfiLegacyRegion2ProtocolGuid, &Status) == nullptr &&
                      Locate(kAddressTranslationProtocolGuid, &Status) == nullptr;
  Check("no System-Agent protocol exists before the driver starts", AbsentBefore);

  FileData Driver;
  Status = VolumeOpen ? ReadBootFile("SaDxe.efi", &Driver) : EFI_NOT_FOUND;
  Line ReadDetail = StatusDetail("read", Status);
  ReadDetail.Add(", ").Dec(Driver.Size).Add(" bytes");
  Check("SaDxe.efi read from the boot volume", !EFI_ERROR(Status) && Driver.Size > 0, ReadDetail);
  if (EFI_ERROR(Status)) {
    return;
  }

  // Platform inputs, unless the boot volume holds the file "no-inputs": then the driver meets
  // the bare firmware, with no SaPolicy, no SaDataHob and no SSDT file.
  FileData Marker;
  bool Bare = !EFI_ERROR(ReadBootFile("no-inputs", &Marker));
  bool WithInputs = false;
  bool VolumePublished = false;
  const VOID* OriginalHobList = nullptr;
  if (Bare) {
    Print("sadxe-qemu: no platform inputs published\n");
  } else {
    Status = PublishSaPolicy();
    Check("SaPolicy published", !EFI_ERROR(Status), StatusDetail("install", Status));
    WithInputs = !EFI_ERROR(Status);
    Status = PublishHobList(&OriginalHobList);
    Check("HOB list with SaDataHob published", !EFI_ERROR(Status), StatusDetail("install", Status));
    WithInputs = WithInputs && !EFI_ERROR(Status);
    Status = PublishFirmwareVolume();
    Check("firmware volume with the SSDT and DMAR template files published", !EFI_ERROR(Status),
          StatusDetail("install", Status));
    VolumePublished = !EFI_ERROR(Status);
  }

  EFI_HANDLE DriverHandle = nullptr;
  Status = sBS->LoadImage(FALSE, ImageHandle, nullptr, Driver.Data, Driver.Size, &DriverHandle);
  Check("LoadImage accepts SaDxe.efi", !EFI_ERROR(Status), StatusDetail("LoadImage", Status));
  if (EFI_ERROR(Status)) {
    return;
  }
  VOID* Interface = nullptr;
  Status = sBS->HandleProtocol(DriverHandle, &kEfiLoadedImageProtocolGuid, &Interface);
  const EFI_LOADED_IMAGE_PROTOCOL* DriverImage = nullptr;
  if (!EFI_ERROR(Status)) {
    const auto* Loaded = static_cast<const EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
    DriverImage = Loaded;
    Line Detail;
    Detail.Add("code type ").Dec(Loaded->ImageCodeType).Add(", data type ");
    Detail.Dec(Loaded->ImageDataType)
        .Add(", base ")
        .Hex(reinterpret_cast<UINTN>(Loaded->ImageBase));
    Check("the firmware loads SaDxe.efi as a boot-service driver",
          Loaded->ImageCodeType == EfiBootServicesCode &&
              Loaded->ImageDataType == EfiBootServicesData,
          Detail);
  }
  bool Interposed = InterposeBootScript();
  if (DriverImage != nullptr) {
    StartTrackingPools(DriverImage);
  }
  Print("sadxe-qemu: starting the driver\n");
  Status = sBS->StartImage(DriverHandle, nullptr, nullptr);
  Check("the driver's entry point returns EFI_SUCCESS", Status == EFI_SUCCESS,
        StatusDetail("StartImage", Status));
  // The firmware signalled End of DXE before this application ran. Signalling the group again
  // runs the driver's End-of-DXE callbacks, as a boot that starts the driver earlier would.
  EFI_EVENT EndOfDxe = nullptr;
  Status = sBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreEvent, nullptr,
                              &kEfiEndOfDxeEventGroupGuid, &EndOfDxe);
  if (!EFI_ERROR(Status)) {
    Print("sadxe-qemu: signalling End of DXE\n");
    Status = sBS->SignalEvent(EndOfDxe);
    sBS->CloseEvent(EndOfDxe);
  }
  Check("End of DXE signalled again for the driver's callbacks", !EFI_ERROR(Status),
        StatusDetail("SignalEvent", Status));
  StopTrackingPools();
  RestoreBootScript();
  if (OriginalHobList != nullptr) {
    sBS->InstallConfigurationTable(&kEfiHobListGuid, const_cast<VOID*>(OriginalHobList));
  }

  CheckBootScript(Interposed);
  CheckBuffersReleased();
  CheckLegacyRegion();
  CheckSaNvsArea(DriverHandle, WithInputs, Bare);
#if SADXE_QEMU_EXPECT_GRAPHICS
  CheckIgdOpRegion(WithInputs, Bare);
  CheckDiscreteOpRegion();
#else
  Skip("IgdOpRegionProtocol", "the driver has no graphics sources yet");
#endif
  CheckAddressTranslation();
  CheckSaSsdt(VolumePublished, Bare);
  CheckDmar(VolumePublished, Bare);
}

// Hands the machine to Linux when the boot volume holds a kernel: its EFI stub is loaded from
// "vmlinuz" and started with the command line of "linux-cmdline" (ASCII; its initrd= names a file
// on this volume), so the kernel sees the ACPI tables the driver installed in this firmware. The
// kernel powers the machine off itself; this returns only when it could not be started.
void BootLinuxIfPresent(EFI_HANDLE ImageHandle) {
  FileData CommandLine;
  if (EFI_ERROR(ReadBootFile("linux-cmdline", &CommandLine))) {
    return;
  }
  FileData Kernel;
  EFI_STATUS Status = ReadBootFile("vmlinuz", &Kernel, 64 * 1024 * 1024);
  if (EFI_ERROR(Status)) {
    Print("sadxe-qemu: linux: cannot read vmlinuz\n");
    return;
  }
  VOID* Interface = nullptr;
  if (EFI_ERROR(sBS->HandleProtocol(ImageHandle, &kEfiLoadedImageProtocolGuid, &Interface))) {
    return;
  }
  const EFI_HANDLE Volume = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface)->DeviceHandle;
  EFI_HANDLE KernelHandle = nullptr;
  Status = sBS->LoadImage(FALSE, ImageHandle, nullptr, Kernel.Data, Kernel.Size, &KernelHandle);
  if (EFI_ERROR(Status) ||
      EFI_ERROR(sBS->HandleProtocol(KernelHandle, &kEfiLoadedImageProtocolGuid, &Interface))) {
    Print("sadxe-qemu: linux: LoadImage refused the kernel\n");
    return;
  }
  auto* Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
  // The stub opens initrd= on the device its loaded image names, and reads its command line as
  // UCS-2 from LoadOptions.
  auto* Options =
      static_cast<CHAR16*>(AllocateZero(EfiLoaderData, (CommandLine.Size + 1) * sizeof(CHAR16)));
  if (Options == nullptr) {
    return;
  }
  UINTN Length = 0;
  for (UINTN I = 0; I < CommandLine.Size; ++I) {
    const UINT8 C = CommandLine.Data[I];
    if (C != '\n' && C != '\r') {
      Options[Length++] = C;
    }
  }
  Options[Length] = 0;
  Loaded->DeviceHandle = Volume;
  Loaded->LoadOptions = Options;
  Loaded->LoadOptionsSize = static_cast<UINT32>((Length + 1) * sizeof(CHAR16));
  Print("sadxe-qemu: linux: starting the kernel\n");
  Status = sBS->StartImage(KernelHandle, nullptr, nullptr);
  Line Failure;
  Failure.Add("sadxe-qemu: linux: StartImage returned ").Hex(Status).Add("\n");
  Print(Failure.Text);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  sST = SystemTable;
  sBS = SystemTable->BootServices;
  // No watchdog reset in the middle of a slow emulated run.
  sBS->SetWatchdogTimer(0, 0, 0, nullptr);
  Run(ImageHandle);
  Line Summary;
  Summary.Add("sadxe-qemu: ").Dec(sPassed).Add(" passed, ").Dec(sFailed).Add(" failed\n");
  Print(Summary.Text);
  BootLinuxIfPresent(ImageHandle);
  auto* Runtime = static_cast<EFI_RUNTIME_SERVICES*>(SystemTable->RuntimeServices);
  Runtime->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
