// The switchable-graphics (SG) root port and the chipset series.
//
// The SG root port is the PCI Express root port (bus 0) behind which the discrete graphics
// device sits: on PEG processors the PEG root port 0/1/0, otherwise one of the chipset's root
// ports, named by SgRootPortNumber in the SaDataHob and located through the chipset's private
// register space. The chipset series limits the root-port numbers and selects the
// switchable-graphics SSDT file.
//
// "No port": when SelectSgRootPort has not run, or the chipset rejects SgRootPortNumber, the SG
// root port is kSgRootPortNone in both Device and Function (0xFF is no PCI device number). Every
// later user of the SG root port must test SgRootPortPresent() and leave the port alone otherwise.
#pragma once

#include "driver/platform/chipset_regs.h"
#include "driver/platform/uefi_base.h"

// Chipset series as GetChipsetSeries returns it.
constexpr UINT8 kChipsetSeries1 = 1;           // 24 root ports
constexpr UINT8 kChipsetSeries2 = 2;           // 16 root ports
constexpr UINT8 kChipsetSeriesUnknown = 0xFF;  // no row in kChipsetSeriesTable (24 root ports)

constexpr UINT8 kSgRootPortNone = 0xFF;

// Root ports per chipset series.
constexpr UINTN kRootPortLimitSeries2 = 16;
constexpr UINTN kRootPortLimitDefault = 24;

// The PEG root port that is the SG root port on PEG processors: 0/1/0.
constexpr UINT8 kPegRootPortFunction = 0;

struct ChipsetSeriesEntry {
  UINT16 MaskedDeviceId;  // device ID of 0/31/0 AND kChipsetDeviceIdMask
  UINT8 Series;
};
constexpr UINTN kChipsetSeriesTableSize = 4;
extern const ChipsetSeriesEntry kChipsetSeriesTable[kChipsetSeriesTableSize];

// One group of four chipset root ports.
struct RootPortGroup {
  UINT8 Device;          // PCI device on bus 0
  UINT8 SidebandPortId;  // private register block holding the group's function map
  UINT8 FirstRootPort;   // root-port number of the group's first port
};
constexpr UINTN kRootPortsPerGroup = 4;
constexpr UINTN kRootPortGroupCount = 6;
extern const RootPortGroup kRootPortGroupTable[kRootPortGroupCount];
// Root port k of a group has its function number in bits 4k+2..4k of the group's function map.
constexpr UINT32 kRootPortFunctionFieldBits = 4;
constexpr UINT32 kRootPortFunctionMask = 0x7;

struct SgRootPortState {
  UINT8 SgRootPortDevice;    // kSgRootPortNone = no port
  UINT8 SgRootPortFunction;  // kSgRootPortNone = no port
  UINT8 ChipsetSeries;       // cache; kChipsetSeriesUnknown = not determined yet
};
// The state as reports and tests read it.
const SgRootPortState* GetSgRootPortState(VOID);

#if defined(SADXE_HOST_BUILD)
VOID ResetSgRootPortState(VOID);
#endif

// Sets the SG root port from CpuFamilyModel and the SaDataHob's SgRootPortNumber.
VOID SelectSgRootPort(VOID);
// Device and function of chipset root port RootPortNumber; EFI_INVALID_PARAMETER (outputs not
// written) for a number the chipset series does not have, or NULL outputs.
EFI_STATUS GetRootPortDevFn(UINTN RootPortNumber, UINTN* Device, UINTN* Function);
// 1, 2, or kChipsetSeriesUnknown; a known series is cached, an unknown one looked up again.
UINT8 GetChipsetSeries(VOID);
// TRUE when the SG root port names a device (not the "no port" value).
BOOLEAN SgRootPortPresent(VOID);
