// The System-Agent NVS area: a 500-byte block of ACPI NVS memory that the "SaSsdt" table's
// "SANV" operation region maps, through which the driver hands System-Agent data to the
// operating system's ACPI code. Its offsets are fixed by compiled AML; every field is packed.
#pragma once

#include <stddef.h>

#include "driver/platform/uefi_base.h"

// One switchable-graphics root-port record (the SaDataHob's SgPortInfo record) as it is copied
// into the area. Only Enable has a known meaning; the other fields carry the names the AML gives
// them: for record 0 P0B1, P0D2, P0B6, P0B7, P0D8, P0BC and, elsewhere in the area, P0DD and
// P0BH (B a byte, D a dword, then the field's record offset; H stands for +0x11).
struct SA_NVS_SG_PORT {
  UINT8 Enable;  // PnEN
  UINT8 B1;      // PnB1, record +0x01
  UINT32 D2;     // PnD2, record +0x02
  UINT8 B6;      // PnB6, record +0x06
  UINT8 B7;      // PnB7, record +0x07
  UINT32 D8;     // PnD8, record +0x08
  UINT8 BC;      // PnBC, record +0x0C
} __attribute__((packed));
static_assert(sizeof(SA_NVS_SG_PORT) == 13, "SG port record layout");

struct SA_NVS_AREA {
  UINT32 IgdOpRegionAddress;     // 0x000
  UINT8 GfxPowerConservation;    // 0x004 policy power-conservation level
  UINT8 IgdEnable;               // 0x005 host-bridge DEVEN bit 4
  UINT8 PanelType;               // 0x006
  UINT8 AlsEnable;               // 0x007 ambient light sensor
  UINT8 DisplayPipeCount;        // 0x008
  UINT8 Reserved009[2];          // 0x009
  UINT8 PanelScaling;            // 0x00B
  UINT8 IgdBootFlags;            // 0x00C cleared at boot
  UINT8 PackageCStateConfig;     // 0x00D MCHBAR + 0xC0F, bits 2:0
  UINT8 IgdDisplayChange;        // 0x00E cleared at boot
  UINT8 Reserved00F[0x71];       // 0x00F
  UINT8 BrightnessPercentage;    // 0x080
  UINT8 BacklightControlMode;    // 0x081
  UINT8 Reserved082[4];          // 0x082
  UINT8 IgdAcpiFlags;            // 0x086 from the SA data HOB
  UINT8 IgdAcpiStatus;           // 0x087 cleared at boot
  UINT8 SgMode;                  // 0x088
  UINT8 Reserved089;             // 0x089
  SA_NVS_SG_PORT SgPort[3];      // 0x08A, 0x097, 0x0A4
  UINT16 SgGpioSupport;          // 0x0B1
  UINT16 SgSubsystemId;          // 0x0B3
  UINT8 Peg0EndpointCapOffset;   // 0x0B5
  UINT32 PciExpressBaseAddress;  // 0x0B6
  UINT8 Reserved0BA[0x0E];       // 0x0BA
  struct {
    UINT8 LtrEnable;
    UINT8 ObffEnable;
  } __attribute__((packed)) PegPowerMgmt[3];  // 0x0C8
  UINT8 Reserved0CE[2];                       // 0x0CE
  UINT16 LtrMaxSnoopLatency;                  // 0x0D0
  UINT16 LtrMaxNoSnoopLatency;                // 0x0D2
  UINT8 PegAcpiFlags[3];                      // 0x0D4 from the SA data HOB
  UINT8 Reserved0D7;                          // 0x0D7
  UINT8 PackageCStateLimit;                   // 0x0D8 MSR 0xE2 bits 3:0
  UINT8 PackageCStateDemotion;                // 0x0D9 cleared at boot
  UINT8 Reserved0DA[0x10];                    // 0x0DA
  UINT32 ProcessorSignature;                  // 0x0EA CPUID leaf 1 EAX
  UINT8 Peg1EndpointCapOffset;                // 0x0EE
  UINT8 Peg2EndpointCapOffset;                // 0x0EF
  UINT8 PegSecondaryBus[3];                   // 0x0F0
  UINT8 Reserved0F3[8];                       // 0x0F3
  UINT32 SgPortDD[3];                         // 0x0FB P0DD..P2DD, SG port records +0x0D
  UINT8 DmaRemapDisable;                      // 0x107
  UINT32 DmaRemapBaseAddress1;                // 0x108 DMA-remapping unit of the IGD
  UINT8 Reserved10C[4];                       // 0x10C
  UINT32 DmaRemapBaseAddress2;                // 0x110 DMA-remapping unit of the other devices
  UINT16 IgdVendorId;                         // 0x114
  UINT8 Reserved116[0x15];                    // 0x116
  UINT8 SgRootPortNumber;                     // 0x12B
  UINT32 SgRootPortConfigAddress;             // 0x12C
  UINT32 DiscreteOpRegionAddress;             // 0x130
  UINT8 SgPortBH[3];                          // 0x134 P0BH..P2BH, SG port records +0x11
  UINT8 Reserved137[0x1F4 - 0x137];           // 0x137
} __attribute__((packed));

constexpr UINTN kSaNvsAreaSize = 500;
static_assert(sizeof(SA_NVS_AREA) == kSaNvsAreaSize, "SaNvsArea is 500 bytes");
static_assert(offsetof(SA_NVS_AREA, GfxPowerConservation) == 0x004, "layout");
static_assert(offsetof(SA_NVS_AREA, PanelScaling) == 0x00B, "layout");
static_assert(offsetof(SA_NVS_AREA, IgdDisplayChange) == 0x00E, "layout");
static_assert(offsetof(SA_NVS_AREA, BrightnessPercentage) == 0x080, "layout");
static_assert(offsetof(SA_NVS_AREA, IgdAcpiFlags) == 0x086, "layout");
static_assert(offsetof(SA_NVS_AREA, SgMode) == 0x088, "layout");
static_assert(offsetof(SA_NVS_AREA, SgPort) == 0x08A, "layout");
static_assert(offsetof(SA_NVS_AREA, SgPort) + sizeof(SA_NVS_SG_PORT) == 0x097, "layout");
static_assert(offsetof(SA_NVS_AREA, SgGpioSupport) == 0x0B1, "layout");
static_assert(offsetof(SA_NVS_AREA, Peg0EndpointCapOffset) == 0x0B5, "layout");
static_assert(offsetof(SA_NVS_AREA, PciExpressBaseAddress) == 0x0B6, "layout");
static_assert(offsetof(SA_NVS_AREA, PegPowerMgmt) == 0x0C8, "layout");
static_assert(offsetof(SA_NVS_AREA, LtrMaxSnoopLatency) == 0x0D0, "layout");
static_assert(offsetof(SA_NVS_AREA, LtrMaxNoSnoopLatency) == 0x0D2, "layout");
static_assert(offsetof(SA_NVS_AREA, PegAcpiFlags) == 0x0D4, "layout");
static_assert(offsetof(SA_NVS_AREA, PackageCStateLimit) == 0x0D8, "layout");
static_assert(offsetof(SA_NVS_AREA, PackageCStateDemotion) == 0x0D9, "layout");
static_assert(offsetof(SA_NVS_AREA, ProcessorSignature) == 0x0EA, "layout");
static_assert(offsetof(SA_NVS_AREA, Peg1EndpointCapOffset) == 0x0EE, "layout");
static_assert(offsetof(SA_NVS_AREA, PegSecondaryBus) == 0x0F0, "layout");
static_assert(offsetof(SA_NVS_AREA, SgPortDD) == 0x0FB, "layout");
static_assert(offsetof(SA_NVS_AREA, DmaRemapDisable) == 0x107, "layout");
static_assert(offsetof(SA_NVS_AREA, DmaRemapBaseAddress1) == 0x108, "layout");
static_assert(offsetof(SA_NVS_AREA, DmaRemapBaseAddress2) == 0x110, "layout");
static_assert(offsetof(SA_NVS_AREA, IgdVendorId) == 0x114, "layout");
static_assert(offsetof(SA_NVS_AREA, SgRootPortNumber) == 0x12B, "layout");
static_assert(offsetof(SA_NVS_AREA, SgRootPortConfigAddress) == 0x12C, "layout");
static_assert(offsetof(SA_NVS_AREA, DiscreteOpRegionAddress) == 0x130, "layout");
static_assert(offsetof(SA_NVS_AREA, SgPortBH) == 0x134, "layout");

// Constants the driver writes.
constexpr UINT8 kSaNvsBrightnessPercentage = 100;
// LTR latency format: value 70 in bits 9:0 at scale 2 (1024 ns units) in bits 12:10.
constexpr UINT16 kSaNvsLtrMaxLatency = 0x0846;

// The protocol other drivers locate to reach the area.
inline constexpr EFI_GUID kSaNvsAreaProtocolGuid = {
    0x149A10A5, 0x9D06, 0x4C6B, {0xBE, 0x44, 0x08, 0x92, 0xCE, 0x20, 0x61, 0xAC}};

struct SA_NVS_AREA_PROTOCOL {
  SA_NVS_AREA* Area;
};

// Allocates the area below 4 GB (AML addresses it with 32 bits), zeroes it and writes the fields
// known at creation: the configuration window base, the processor signature and, with the SA data
// HOB, its ACPI flags. Keeps the pointer in the driver's protocol structure; NULL on failure.
SA_NVS_AREA* CreateSaNvsArea(VOID);
// Writes the fields that come from the policy, the SA data HOB, MSR 0xE2 and the host bridge.
// Computes MchBarBase on the way.
VOID FillSaNvsArea(VOID);
// Writes the DMA-remapping fields into Area.
VOID FillSaNvsRemapFields(SA_NVS_AREA* Area);
