// Small helpers over the firmware's services: memory, configuration tables, protocols, the
// memory map, the host bridge's configuration ports, and the files of the boot volume.
#include "tests/integration/efi/probe.h"

namespace probe {

// Both pointers start null and the helpers below dereference them without a test, so they must be
// set before the first call.
EFI_SYSTEM_TABLE* sST = nullptr;
EFI_BOOT_SERVICES* sBS = nullptr;

namespace {

// Stays null until OpenBootVolume succeeds; ReadBootFile answers EFI_NOT_READY while it is null.
EFI_FILE_PROTOCOL* sRoot = nullptr;

// The boot volume's path of a root-directory file, in UCS-2.
void RootPath(const char* Name, CHAR16 (&Path)[64]) {
  UINTN N = 0;
  Path[N++] = '\\';
  // The bound keeps the last slot for the terminator: after the backslash at most 62 characters of
  // Name are copied, and a longer name is cut there.
  for (; *Name != 0 && N + 1 < 64; ++Name) {
    Path[N++] = static_cast<CHAR16>(*Name);
  }
  Path[N] = 0;
}

// Reads File to its end into Buffer; the byte count goes to Total.
EFI_STATUS ReadToEnd(EFI_FILE_PROTOCOL* File, UINT8* Buffer, UINTN Capacity, UINTN* Total) {
  *Total = 0;
  for (;;) {
    UINTN Chunk = Capacity - *Total;
    // Only a read that returns zero bytes proves the end of the file, and it needs room left in
    // Buffer. A file must therefore be smaller than Capacity: 4096 bytes with a Capacity of 4096
    // end here with an error.
    if (Chunk == 0) {
      return EFI_BAD_BUFFER_SIZE;
    }
    EFI_STATUS Status = File->Read(File, &Chunk, Buffer + *Total);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Chunk == 0) {
      return EFI_SUCCESS;
    }
    *Total += Chunk;
  }
}

}  // namespace

bool SameGuid(const EFI_GUID& A, const EFI_GUID& B) {
  return __builtin_memcmp(&A, &B, 16) == 0;
}

VOID* AllocateZero(EFI_MEMORY_TYPE Type, UINTN Size) {
  VOID* Buffer = nullptr;
  if (EFI_ERROR(sBS->AllocatePool(Type, Size, &Buffer)) || Buffer == nullptr) {
    return nullptr;
  }
  __builtin_memset(Buffer, 0, Size);
  return Buffer;
}

const VOID* FindConfigTable(const EFI_GUID& Guid) {
  for (UINTN I = 0; I < sST->NumberOfTableEntries; ++I) {
    if (SameGuid(sST->ConfigurationTable[I].VendorGuid, Guid)) {
      return sST->ConfigurationTable[I].VendorTable;
    }
  }
  return nullptr;
}

VOID* Locate(const EFI_GUID& Guid, EFI_STATUS* Status) {
  VOID* Interface = nullptr;
  *Status = sBS->LocateProtocol(&Guid, nullptr, &Interface);
  return EFI_ERROR(*Status) ? nullptr : Interface;
}

// The protocol interface is itself a pointer to the area's address, hence the second dereference;
// null means either no protocol or an empty pointer.
UINT8* LocateSaNvsArea(EFI_STATUS* Status) {
  auto** Protocol = static_cast<UINT8**>(Locate(kSaNvsAreaProtocolGuid, Status));
  return Protocol != nullptr ? *Protocol : nullptr;
}

// Returns the type of the one descriptor that holds the whole range, or -1 on failure or when no
// single descriptor covers it, even if adjacent ones would together.
INT64 MemoryTypeOf(UINT64 Address, UINT64 Size) {
  UINTN MapSize = 0;
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  // A zero-sized first call is meant to fail with EFI_BUFFER_TOO_SMALL; it supplies the map size
  // and the descriptor size.
  EFI_STATUS Status = sBS->GetMemoryMap(&MapSize, nullptr, &Key, &DescriptorSize, &Version);
  if (Status != EFI_BUFFER_TOO_SMALL || DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    return -1;
  }
  // The allocation below can itself split memory descriptors and lengthen the map, so eight spare
  // entries are added.
  MapSize += 8 * DescriptorSize;
  auto* Map = static_cast<UINT8*>(AllocateZero(EfiLoaderData, MapSize));
  if (Map == nullptr) {
    return -1;
  }
  Status = sBS->GetMemoryMap(&MapSize, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(Map), &Key,
                             &DescriptorSize, &Version);
  INT64 Result = -1;
  if (!EFI_ERROR(Status)) {
    // Steps by the firmware's DescriptorSize, which may exceed the size of the structure declared
    // here.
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

UINT32 PciCf8Read32(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  // Bit 31 enables the configuration cycle. Register must be dword-aligned: 0:0.0 register 0x88
  // gives 0x80000088.
  UINT32 Address = 0x80000000U | (Bus << 16) | (Device << 11) | (Function << 8) | Register;
  UINT32 Value;
  // The address must reach 0xCF8 first, as it selects what 0xCFC returns.
  __asm__ __volatile__("outl %0, %w1" : : "a"(Address), "Nd"(static_cast<UINT16>(0xCF8)));
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(static_cast<UINT16>(0xCFC)));
  return Value;
}

UINT32 CpuidEax(UINT32 Leaf) {
  UINT32 A, B, C, D;
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Leaf), "c"(0U));
  return A;
}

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

// Out is written only on success, and the caller then owns the pool buffer in Data. As the buffer
// starts zeroed and Size is below Capacity, a zero byte follows the contents.
EFI_STATUS ReadBootFile(const char* Name, FileData* Out, UINTN Capacity) {
  if (sRoot == nullptr) {
    return EFI_NOT_READY;
  }
  CHAR16 Path[64];
  RootPath(Name, Path);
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
  Status = ReadToEnd(File, Buffer, Capacity, &Total);
  File->Close(File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Out->Data = Buffer;
  Out->Size = Total;
  return EFI_SUCCESS;
}

}  // namespace probe
