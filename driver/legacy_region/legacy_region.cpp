// Legacy Region 2 services on top of the host bridge's PAM registers.
#include "driver/legacy_region/legacy_region.h"

#include "driver/core/library_init.h"
#include "driver/platform/debug_log.h"
#include "driver/platform/protocols/cpu_arch.h"
#include "driver/platform/uefi_globals.h"

namespace {
constexpr UINT8 Pam(UINT32 Index) {
  return static_cast<UINT8>(kHostBridgePam0 + Index);
}
}  // namespace

// PAM1..PAM6 hold the segments from 0xC0000 in pairs; PAM0 the four from 0xF0000.
const UINT8 kPamRegisterTable[kPamSegmentCount] = {
    Pam(1), Pam(1), Pam(2), Pam(2), Pam(3), Pam(3), Pam(4), Pam(4),
    Pam(5), Pam(5), Pam(6), Pam(6), Pam(0), Pam(0), Pam(0), Pam(0),
};

// Only the other segment's PAM field survives in 0x81..0x86; register 0x80 holds one field.
const UINT8 kPamKeepMaskTable[kPamSegmentCount] = {
    kPamHighField, kPamLowField, kPamHighField, kPamLowField, kPamHighField, kPamLowField,
    kPamHighField, kPamLowField, kPamHighField, kPamLowField, kPamHighField, kPamLowField,
    0x00,          0x00,         0x00,          0x00,
};
const UINT8 kPamUnlockValueTable[kPamSegmentCount] = {
    kPamLowField,  kPamHighField, kPamLowField,  kPamHighField, kPamLowField, kPamHighField,
    kPamLowField,  kPamHighField, kPamLowField,  kPamHighField, kPamLowField, kPamHighField,
    kPamHighField, kPamHighField, kPamHighField, kPamHighField,
};
const UINT8 kPamLockValueTable[kPamSegmentCount] = {
    kPamLowReadEnable,  kPamHighReadEnable, kPamLowReadEnable,  kPamHighReadEnable,
    kPamLowReadEnable,  kPamHighReadEnable, kPamLowReadEnable,  kPamHighReadEnable,
    kPamLowReadEnable,  kPamHighReadEnable, kPamLowReadEnable,  kPamHighReadEnable,
    kPamHighReadEnable, kPamHighReadEnable, kPamHighReadEnable, kPamHighReadEnable,
};
const UINT8 kPamDisableValueTable[kPamSegmentCount] = {};

namespace {
LegacyRegionState mLegacyRegion = {
    {0, nullptr, {nullptr, nullptr, nullptr, nullptr, nullptr}, nullptr}, nullptr};
}  // namespace

const LegacyRegionState* GetLegacyRegionState(VOID) {
  return &mLegacyRegion;
}

#if defined(SADXE_HOST_BUILD)
VOID ResetLegacyRegionState(VOID) {
  mLegacyRegion.LegacyRegionInstance.Signature = 0;
  mLegacyRegion.LegacyRegionInstance.Handle = nullptr;
  mLegacyRegion.LegacyRegionInstance.LegacyRegion2 = {nullptr, nullptr, nullptr, nullptr, nullptr};
  mLegacyRegion.LegacyRegionInstance.ImageHandle = nullptr;
  mLegacyRegion.RootBridgeIo = nullptr;
}
#endif

namespace {

// The cache attribute applied to a range after it was programmed with Mode.
UINT64 PamModeAttribute(PamMode Mode) {
  switch (Mode) {
    case PamUnlock:
      return EFI_MEMORY_WT;
    case PamLock:
    case PamBootLock:
      return EFI_MEMORY_WP;
    case PamDisable:
    default:
      return EFI_MEMORY_UC;
  }
}

// All in 32-bit arithmetic: a Start below the region wraps around and fails the first test.
BOOLEAN RangeInLegacyRegion(UINT32 Start, UINT32 Length) {
  return Start - kLegacyRegionStart <= kLegacyRegionEnd - kLegacyRegionStart &&
         Length <= kLegacyRegionSize && Start + Length - 1 <= kLegacyRegionEnd;
}

UINT8 PamValueFor(UINT32 Segment, PamMode Mode) {
  switch (Mode) {
    case PamUnlock:
      return kPamUnlockValueTable[Segment];
    case PamLock:
    case PamBootLock:
      return kPamLockValueTable[Segment];
    case PamDisable:
    default:
      return kPamDisableValueTable[Segment];
  }
}

// One read-modify-write of the segment's PAM register through the root-bridge I/O protocol.
EFI_STATUS ProgramPamSegment(UINT32 Segment, PamMode Mode) {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge = mLegacyRegion.RootBridgeIo;
  UINT64 Address =
      EfiPciAddress(kSaBus, kHostBridgeDevice, kHostBridgeFunction, kPamRegisterTable[Segment]);
  UINT8 Value = 0;
  EFI_STATUS Status = RootBridge->Pci.Read(RootBridge, EfiPciWidthUint8, Address, 1, &Value);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Value = static_cast<UINT8>((Value & kPamKeepMaskTable[Segment]) | PamValueFor(Segment, Mode));
  return RootBridge->Pci.Write(RootBridge, EfiPciWidthUint8, Address, 1, &Value);
}

// Without the CPU architectural protocol the registers stand and the attribute is not set.
VOID SetRangeAttribute(UINT32 Base, UINT32 Length, PamMode Mode) {
  EFI_CPU_ARCH_PROTOCOL* Cpu;
  EFI_STATUS Status =
      LocateProtocolInterface(&kEfiCpuArchProtocolGuid, reinterpret_cast<VOID**>(&Cpu));
  if (EFI_ERROR(Status) || Cpu == nullptr) {
    DEBUG((kDebugWarn, "cache attribute of 0x%x+0x%x not set: %r\n", Base, Length, Status));
    return;
  }
  Status = Cpu->SetMemoryAttributes(Cpu, Base, Length, PamModeAttribute(Mode));
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugError, "cache attribute of 0x%x+0x%x not set: %r\n", Base, Length, Status));
  }
}

// Programs every segment the range [Start, Start + Length) touches with Mode, reports the
// granularity (0x4000) when Granularity is not NULL, and sets the cache attribute of the
// processed segments. EFI_INVALID_PARAMETER, with nothing changed, when the range leaves the
// legacy region; EFI_UNSUPPORTED without the root-bridge I/O protocol; the failing status of a
// configuration access (the segments before it stay programmed).
EFI_STATUS ProgramPamRange(UINT32 Start, UINT32 Length, UINT32* Granularity, PamMode Mode) {
  if (!RangeInLegacyRegion(Start, Length)) {
    return EFI_INVALID_PARAMETER;
  }
  if (mLegacyRegion.RootBridgeIo == nullptr) {
    return EFI_UNSUPPORTED;
  }
  UINT32 Last = Start + Length - 1;
  UINT32 Base = Start & ~(kPamSegmentSize - 1);
  UINT32 Segment = (Start - kLegacyRegionStart) >> kPamSegmentShift;
  UINT32 Processed = 0;
  for (UINT32 Address = Base; Address <= Last; Address += kPamSegmentSize, Segment++) {
    if (Segment >= kPamSegmentCount) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS Status = ProgramPamSegment(Segment, Mode);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Processed++;
  }
  if (Granularity != nullptr) {
    *Granularity = kPamSegmentSize;
  }
  SetRangeAttribute(Base, Processed * kPamSegmentSize, Mode);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI Decode(EFI_LEGACY_REGION2_PROTOCOL*, UINT32 Start, UINT32 Length,
                         UINT32* Granularity, BOOLEAN* On) {
  if (On == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return ProgramPamRange(Start, Length, Granularity, *On ? PamUnlock : PamDisable);
}

EFI_STATUS EFIAPI Lock(EFI_LEGACY_REGION2_PROTOCOL*, UINT32 Start, UINT32 Length,
                       UINT32* Granularity) {
  return ProgramPamRange(Start, Length, Granularity, PamLock);
}

EFI_STATUS EFIAPI BootLock(EFI_LEGACY_REGION2_PROTOCOL*, UINT32 Start, UINT32 Length,
                           UINT32* Granularity) {
  return ProgramPamRange(Start, Length, Granularity, PamBootLock);
}

EFI_STATUS EFIAPI UnLock(EFI_LEGACY_REGION2_PROTOCOL*, UINT32 Start, UINT32 Length,
                         UINT32* Granularity) {
  return ProgramPamRange(Start, Length, Granularity, PamUnlock);
}

// This implementation keeps no descriptor list.
EFI_STATUS EFIAPI GetInfo(EFI_LEGACY_REGION2_PROTOCOL*, UINT32*, EFI_LEGACY_REGION_DESCRIPTOR**) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS InstallLegacyRegion(EFI_HANDLE ImageHandle) {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge;
  EFI_STATUS Status = LocateProtocolInterface(&kEfiPciRootBridgeIoProtocolGuid,
                                              reinterpret_cast<VOID**>(&RootBridge));
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugWarn, "no root-bridge I/O, Legacy Region 2 unsupported: %r\n", Status));
    RootBridge = nullptr;
  }
  mLegacyRegion.RootBridgeIo = RootBridge;

  LEGACY_REGION_INSTANCE& Instance = mLegacyRegion.LegacyRegionInstance;
  Instance.Signature = kLegacyRegionSignature;
  Instance.Handle = nullptr;
  Instance.LegacyRegion2.Decode = Decode;
  Instance.LegacyRegion2.Lock = Lock;
  Instance.LegacyRegion2.BootLock = BootLock;
  Instance.LegacyRegion2.UnLock = UnLock;
  Instance.LegacyRegion2.GetInfo = GetInfo;
  Instance.ImageHandle = ImageHandle;
  return gBS->InstallProtocolInterface(&Instance.Handle, &kEfiLegacyRegion2ProtocolGuid,
                                       EFI_NATIVE_INTERFACE, &Instance.LegacyRegion2);
}
