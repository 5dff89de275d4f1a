// The Legacy Region 2 protocol: opens, write-protects or hands back to the PCI side the
// 16 KB segments of the legacy BIOS area 0xC0000-0xFFFFF through the host bridge's PAM
// registers, and sets the processor's cache attribute for the range after every change.
#pragma once

#include "driver/platform/protocols/legacy_region2.h"
#include "driver/platform/protocols/pci_root_bridge_io.h"
#include "driver/platform/sa_regs.h"
#include "driver/platform/uefi_base.h"

// "REGN" as a little-endian u32.
constexpr UINT32 kLegacyRegionSignature = 0x4E474552;

// The legacy region and its segments.
constexpr UINT32 kLegacyRegionStart = 0xC0000;
constexpr UINT32 kLegacyRegionEnd = 0xFFFFF;
constexpr UINT32 kLegacyRegionSize = 0x40000;
constexpr UINT32 kPamSegmentSize = 0x4000;
constexpr UINT32 kPamSegmentShift = 14;
constexpr UINT32 kPamSegmentCount = 16;

enum PamMode : UINT8 {
  PamUnlock = 0,    // reads and writes go to DRAM
  PamLock = 1,      // reads go to DRAM, writes do not
  PamBootLock = 2,  // as PamLock
  PamDisable = 3,   // neither reads nor writes go to DRAM
};

// The five per-segment tables, indexed by segment number.
extern const UINT8 kPamRegisterTable[kPamSegmentCount];
extern const UINT8 kPamKeepMaskTable[kPamSegmentCount];
extern const UINT8 kPamUnlockValueTable[kPamSegmentCount];
extern const UINT8 kPamLockValueTable[kPamSegmentCount];
extern const UINT8 kPamDisableValueTable[kPamSegmentCount];

struct LEGACY_REGION_INSTANCE {
  UINT32 Signature;
  EFI_HANDLE Handle;
  EFI_LEGACY_REGION2_PROTOCOL LegacyRegion2;
  EFI_HANDLE ImageHandle;
};

// The subsystem's module-wide state.
struct LegacyRegionState {
  LEGACY_REGION_INSTANCE LegacyRegionInstance;
  // Located once at installation; NULL when the platform has none (the services then
  // return EFI_UNSUPPORTED).
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridgeIo;
};

// The state as reports and tests read it.
const LegacyRegionState* GetLegacyRegionState(VOID);

#if defined(SADXE_HOST_BUILD)
VOID ResetLegacyRegionState(VOID);
#endif

// The protocol services.
EFI_STATUS EFIAPI Decode(EFI_LEGACY_REGION2_PROTOCOL* This, UINT32 Start, UINT32 Length,
                         UINT32* Granularity, BOOLEAN* On);
EFI_STATUS EFIAPI Lock(EFI_LEGACY_REGION2_PROTOCOL* This, UINT32 Start, UINT32 Length,
                       UINT32* Granularity);
EFI_STATUS EFIAPI BootLock(EFI_LEGACY_REGION2_PROTOCOL* This, UINT32 Start, UINT32 Length,
                           UINT32* Granularity);
EFI_STATUS EFIAPI UnLock(EFI_LEGACY_REGION2_PROTOCOL* This, UINT32 Start, UINT32 Length,
                         UINT32* Granularity);
EFI_STATUS EFIAPI GetInfo(EFI_LEGACY_REGION2_PROTOCOL* This, UINT32* DescriptorCount,
                          EFI_LEGACY_REGION_DESCRIPTOR** Descriptor);

// Locates the root-bridge I/O protocol, fills LegacyRegionInstance and installs the protocol
// on a new handle. Returns the installation's status.
EFI_STATUS InstallLegacyRegion(EFI_HANDLE ImageHandle);
