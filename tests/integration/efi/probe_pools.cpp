// The buffers the driver obtains from platform services (handle lists, firmware sections) while
// it starts and in its End-of-DXE callbacks: the boot services table's LocateHandleBuffer and
// FreePool are replaced for that time by versions that note what the driver got and what it
// gave back.
#include "tests/integration/efi/probe.h"

namespace probe {

namespace {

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

}  // namespace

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

}  // namespace probe
