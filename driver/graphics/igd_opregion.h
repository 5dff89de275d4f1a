// The IGD OpRegion: created, given its header and backlight defaults and published while the
// driver starts (IgdOpRegionInit); completed at End of DXE (vbt.h, discrete_graphics.h).
#pragma once

#include "driver/graphics/igd_opregion_layout.h"
#include "driver/platform/uefi_base.h"

inline constexpr EFI_GUID kIgdOpRegionProtocolGuid = {
    0x9E67AECF, 0x4FBB, 0x4C84, {0x99, 0xA5, 0x10, 0x73, 0x40, 0x07, 0x6D, 0xB4}};

struct IGD_OPREGION_PROTOCOL {
  IGD_OPREGION* OpRegion;
};

// Module-wide state of the graphics subsystem.
struct GraphicsState {
  IGD_OPREGION_PROTOCOL IgdOpRegionProtocol;  // OpRegion: the 8 KB block, or NULL
  UINT8* DiscreteOpRegion;                    // the discrete device's OpRegion, or NULL
  UINTN DiscreteOpRegionSize;
};
extern GraphicsState gGraphics;
// The state as reports and tests read it.
const GraphicsState* GetGraphicsState(VOID);
#if defined(SADXE_HOST_BUILD)
VOID ResetGraphicsState(VOID);
#endif

// TRUE when the IGD (0/2/0) answers configuration reads.
BOOLEAN IgdPresent(VOID);

// Allocates the zeroed 8 KB block below 4 GB (register 0xFC and SaNvsArea offset 0 hold 32-bit
// addresses) and stores its address in the SaNvsArea. With the IGD present it also writes the
// header and backlight group, points IGD register 0xFC at the block, routes the IGD's software
// SCI, records both registers for S3 and installs IgdOpRegionProtocol. Returns the status of a
// failed SaPolicy lookup or allocation, EFI_SUCCESS otherwise.
EFI_STATUS IgdOpRegionInit(VOID);

// The SaNvsArea through its protocol, as the graphics steps reach it; NULL when not installed.
struct SA_NVS_AREA;
SA_NVS_AREA* LocateSaNvsArea(EFI_STATUS* Status);
