/** @file
  The System-Agent NVS area and the protocol through which sa-dxe publishes it.

  The area is 500 bytes of ACPI NVS memory below 4 GB that the "SaSsdt" table's "SANV"
  operation region maps; compiled AML reads it at these offsets, so every field is packed and
  every offset is checked below.
**/

#ifndef SA_NVS_AREA_PROTOCOL_H_
#define SA_NVS_AREA_PROTOCOL_H_

#define SA_NVS_AREA_PROTOCOL_GUID                    \
  {                                                  \
    0x149A10A5, 0x9D06, 0x4C6B, {                    \
      0xBE, 0x44, 0x08, 0x92, 0xCE, 0x20, 0x61, 0xAC \
    }                                                \
  }

#define SA_NVS_AREA_SIZE 500

#pragma pack(1)

///
/// One switchable-graphics root-port record, copied from the SaDataHob. Only Enable has a
/// known meaning; the other fields carry the names the AML gives them (record offsets).
///
typedef struct {
  UINT8 Enable;
  UINT8 B1;
  UINT32 D2;
  UINT8 B6;
  UINT8 B7;
  UINT32 D8;
  UINT8 BC;
} SA_NVS_SG_PORT;

typedef struct {
  UINT8 LtrEnable;
  UINT8 ObffEnable;
} SA_NVS_PEG_POWER_MGMT;

typedef struct {
  UINT32 IgdOpRegionAddress;              ///< 0x000 the IgdOpRegion, 32-bit address
  UINT8 GfxPowerConservation;             ///< 0x004
  UINT8 IgdEnable;                        ///< 0x005 1 when the IGD is enabled
  UINT8 PanelType;                        ///< 0x006
  UINT8 AlsEnable;                        ///< 0x007 ambient light sensor
  UINT8 DisplayPipeCount;                 ///< 0x008
  UINT8 Reserved009[2];                   ///< 0x009
  UINT8 PanelScaling;                     ///< 0x00B
  UINT8 IgdBootFlags;                     ///< 0x00C
  UINT8 PackageCStateConfig;              ///< 0x00D
  UINT8 IgdDisplayChange;                 ///< 0x00E
  UINT8 Reserved00F[0x71];                ///< 0x00F
  UINT8 BrightnessPercentage;             ///< 0x080
  UINT8 BacklightControlMode;             ///< 0x081
  UINT8 Reserved082[4];                   ///< 0x082
  UINT8 IgdAcpiFlags;                     ///< 0x086
  UINT8 IgdAcpiStatus;                    ///< 0x087
  UINT8 SgMode;                           ///< 0x088
  UINT8 Reserved089;                      ///< 0x089
  SA_NVS_SG_PORT SgPort[3];               ///< 0x08A, 0x097, 0x0A4
  UINT16 SgGpioSupport;                   ///< 0x0B1
  UINT16 SgSubsystemId;                   ///< 0x0B3
  UINT8 Peg0EndpointCapOffset;            ///< 0x0B5
  UINT32 PciExpressBaseAddress;           ///< 0x0B6
  UINT8 Reserved0BA[0x0E];                ///< 0x0BA
  SA_NVS_PEG_POWER_MGMT PegPowerMgmt[3];  ///< 0x0C8
  UINT8 Reserved0CE[2];                   ///< 0x0CE
  UINT16 LtrMaxSnoopLatency;              ///< 0x0D0
  UINT16 LtrMaxNoSnoopLatency;            ///< 0x0D2
  UINT8 PegAcpiFlags[3];                  ///< 0x0D4
  UINT8 Reserved0D7;                      ///< 0x0D7
  UINT8 PackageCStateLimit;               ///< 0x0D8
  UINT8 PackageCStateDemotion;            ///< 0x0D9
  UINT8 Reserved0DA[0x10];                ///< 0x0DA
  UINT32 ProcessorSignature;              ///< 0x0EA CPUID leaf 1 EAX
  UINT8 Peg1EndpointCapOffset;            ///< 0x0EE
  UINT8 Peg2EndpointCapOffset;            ///< 0x0EF
  UINT8 PegSecondaryBus[3];               ///< 0x0F0
  UINT8 Reserved0F3[8];                   ///< 0x0F3
  UINT32 SgPortDD[3];                     ///< 0x0FB
  UINT8 DmaRemapDisable;                  ///< 0x107
  UINT32 DmaRemapBaseAddress1;            ///< 0x108 DMA-remapping unit of the IGD
  UINT8 Reserved10C[4];                   ///< 0x10C
  UINT32 DmaRemapBaseAddress2;            ///< 0x110 DMA-remapping unit of the rest
  UINT16 IgdVendorId;                     ///< 0x114
  UINT8 Reserved116[0x15];                ///< 0x116
  UINT8 SgRootPortNumber;                 ///< 0x12B
  UINT32 SgRootPortConfigAddress;         ///< 0x12C
  UINT32 DiscreteOpRegionAddress;         ///< 0x130
  UINT8 SgPortBH[3];                      ///< 0x134
  UINT8 Reserved137[SA_NVS_AREA_SIZE - 0x137];
} SA_NVS_AREA;

#pragma pack()

STATIC_ASSERT(sizeof(SA_NVS_SG_PORT) == 13, "SG port record");
STATIC_ASSERT(sizeof(SA_NVS_AREA) == SA_NVS_AREA_SIZE, "SaNvsArea is 500 bytes");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, GfxPowerConservation) == 0x004, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, IgdEnable) == 0x005, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, DisplayPipeCount) == 0x008, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, PanelScaling) == 0x00B, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, IgdDisplayChange) == 0x00E, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, BrightnessPercentage) == 0x080, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, IgdAcpiFlags) == 0x086, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, SgMode) == 0x088, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, SgPort) == 0x08A, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, SgPort) + 2 * sizeof(SA_NVS_SG_PORT) == 0x0A4, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, SgGpioSupport) == 0x0B1, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, SgSubsystemId) == 0x0B3, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, Peg0EndpointCapOffset) == 0x0B5, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, PciExpressBaseAddress) == 0x0B6, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, PegPowerMgmt) == 0x0C8, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, LtrMaxSnoopLatency) == 0x0D0, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, LtrMaxNoSnoopLatency) == 0x0D2, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, PegAcpiFlags) == 0x0D4, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, PackageCStateLimit) == 0x0D8, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, PackageCStateDemotion) == 0x0D9, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, ProcessorSignature) == 0x0EA, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, Peg1EndpointCapOffset) == 0x0EE, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, PegSecondaryBus) == 0x0F0, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, SgPortDD) == 0x0FB, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, DmaRemapDisable) == 0x107, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, DmaRemapBaseAddress1) == 0x108, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, DmaRemapBaseAddress2) == 0x110, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, IgdVendorId) == 0x114, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, SgRootPortNumber) == 0x12B, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, SgRootPortConfigAddress) == 0x12C, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, DiscreteOpRegionAddress) == 0x130, "layout");
STATIC_ASSERT(OFFSET_OF(SA_NVS_AREA, SgPortBH) == 0x134, "layout");

///
/// The interface installed under gSaNvsAreaProtocolGuid.
///
typedef struct {
  SA_NVS_AREA* Area;
} SA_NVS_AREA_PROTOCOL;

extern EFI_GUID gSaNvsAreaProtocolGuid;

#endif
