// Switchable graphics at End of DXE: the SaDataHob's switchable-graphics data and the PEG
// endpoints' bus and capability offsets go into the SaNvsArea; in mode 2 the discrete device's
// video ROM is run once through the legacy BIOS.
#pragma once

#include "driver/platform/protocols/legacy_bios.h"
#include "driver/platform/uefi_base.h"

// The switchable-graphics mode that installs the SSDT and runs the video ROM.
constexpr UINT32 kSgModeDgpuWithVideoRom = 2;

// The legacy video ROM run: a 64 KB copy below 640 KB, entered at its segment.
constexpr UINTN kPegVideoRomPages = 16;
constexpr UINTN kPegVideoRomBufferSize = kPegVideoRomPages * 4096;
constexpr EFI_PHYSICAL_ADDRESS kPegVideoRomMaxAddress = 0xA0000;
constexpr UINT32 kRealModeSegmentShift = 4;

// TRUE when the SaDataHob asks for mode 2 (kSgModeDgpuWithVideoRom) and its SG port record 0 is
// enabled: the mode that installs the switchable-graphics SSDT and runs the video ROM.
BOOLEAN SgVideoRomModeSelected(VOID);

// Copies the switchable-graphics fields of the SaDataHob into the SaNvsArea and runs
// UpdatePegEndpointNvs for each enabled port record. Does nothing without the SaNvsArea (logged)
// or the SaDataHob.
VOID UpdateSgNvs(VOID);

// Records the secondary bus of root port 0/Device/Function and the PCI Express capability
// offset of device 0 function 0 on that bus, for the PEG root ports 0/1/0..2.
EFI_STATUS UpdatePegEndpointNvs(UINT32 Device, UINT32 Function);

// Runs the discrete device's video ROM through the legacy BIOS, as SwitchableGraphicsConfig
// asks. EFI_NOT_FOUND without SwitchableGraphicsConfig; EFI_UNSUPPORTED without an SG root port
// or with no bus below it; the status of a failed handle list; EFI_SUCCESS otherwise (also when
// no ROM qualifies or the ROM cannot be run).
EFI_STATUS RunPegVideoRom(VOID);
