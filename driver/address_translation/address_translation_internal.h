// What the pieces of the address translation share: the inlining switch, the register-field
// helpers, the driver's primitive table in a form the compiler sees whole, the precomputed
// configuration plans, the selection tables, the decode model (masked memory map, channel
// controls, the DIMM an address falls in, the high-order rank layouts) and the decode steps both
// directions take. The steps are defined here so that each direction inlines them; everything
// here is for driver/address_translation/ only.
#pragma once

#include "driver/address_translation/address_translation.h"

// Every step is inlined into the entry points, so a call with the driver's own table has the
// primitives resolved at compile time. The firmware image leaves the choice to the compiler,
// which optimises it for size.
#if defined(SADXE_FIRMWARE_IMAGE)
#define DECODE_STEP inline
#else
#define DECODE_STEP inline __attribute__((always_inline))
#endif

namespace address_decode {

// A field of a decode register, moved down to bit 0: Mask is the field in place (the register
// map's masks), Shift its lowest bit.
constexpr UINT32 RegisterField(UINT32 Value, UINT32 Mask, UINT32 Shift) {
  return (Value & Mask) >> Shift;
}
// Whether a one-bit field (an in-place mask) is set.
constexpr BOOLEAN RegisterFlag(UINT32 Value, UINT32 Mask) {
  return (Value & Mask) != 0;
}

// ---------------------------------------------------------------------------------------------
// The driver's primitives: plain shifts (the count taken modulo 64, as the hardware's shift
// instructions do), multiply and divide.

inline UINT64 DecodeLShiftU64(UINT64 Operand, UINTN Count) {
  return Operand << (Count & 63);
}
inline UINT64 DecodeRShiftU64(UINT64 Operand, UINTN Count) {
  return Operand >> (Count & 63);
}
inline UINT64 DecodeMultU64x32(UINT64 Multiplicand, UINT32 Multiplier) {
  return Multiplicand * Multiplier;
}
inline UINT64 DecodeDivU64x64Remainder(UINT64 Dividend, UINT64 Divisor, UINT64* Remainder) {
  if (Remainder != nullptr) {
    *Remainder = Dividend % Divisor;
  }
  return Dividend / Divisor;
}

// The same entries as kDecodeServices, visible to the compiler: the entry points call a core with
// this table when they are handed kDecodeServices, and every primitive is then inlined.
constexpr DecodeServices kInlineDecodeServices = {
    IoRead32, IoWrite32,       MmioRead32,      MmioRead64,       CopyMem,
    SetMem,   DecodeLShiftU64, DecodeRShiftU64, DecodeMultU64x32, DecodeDivU64x64Remainder,
};

// ---------------------------------------------------------------------------------------------
// Configuration plans: the multi-bit fields of a configuration (row bits 16:0, column bits 9:0)
// as runs of consecutive DIMM-address positions, derived from DramBitMapTable when the driver is
// built (map_tables.cpp) to check what the decode state's runs rely on: every field is at most
// three runs, and each memory type has one row width.
constexpr UINT32 kMaxFieldRuns = 3;

struct FieldRun {
  UINT8 Position;       // DIMM-address bit of the run's lowest field bit
  UINT8 FieldPosition;  // the field bit it holds (its position in the field)
  UINT8 Length;
};

struct FieldPlan {
  UINT8 RunCount;  // kMaxFieldRuns + 1: the field does not fit the plan
  FieldRun Runs[kMaxFieldRuns];
};

struct ConfigurationPlan {
  FieldPlan Row;
  FieldPlan Column;
  // The same fields without the positions below bit 6, for line values (the byte offset inside
  // the line is not part of them).
  FieldPlan RowInLine;
  FieldPlan ColumnInLine;
  UINT8 RowBits;  // the row bits the configuration has (the missing ones are the top bits)
  // Which of bank bits 0 and 1, bank-group bits 0 and 1 and the rank bit (bits 0 to 4 here)
  // have a position.
  UINT8 CoordinateBits;
};

constexpr UINT32 kPlanBankShift = 0;
constexpr UINT32 kPlanBankGroupShift = 2;
constexpr UINT32 kPlanRankShift = 4;

struct ConfigurationPlans {
  ConfigurationPlan Plans[kMapConfigurationCount];
};

// Which of bank bits 0 and 1, bank-group bits 0 and 1 and the rank bit a configuration's
// DramBitMapTable row gives a position (bits kPlan*Shift).
constexpr UINT8 PresentCoordinateBits(const UINT8 (&Row)[kBitMapRowSize]) {
  const UINT32 Present = (Row[kBitMapBank0] != 0 ? 1u : 0u) << kPlanBankShift |
                         (Row[kBitMapBank1] != 0 ? 2u : 0u) << kPlanBankShift |
                         (Row[kBitMapBankGroup0] != 0 ? 1u : 0u) << kPlanBankGroupShift |
                         (Row[kBitMapBankGroup1] != 0 ? 2u : 0u) << kPlanBankGroupShift |
                         (Row[kBitMapRank] != 0 ? 1u : 0u) << kPlanRankShift;
  return static_cast<UINT8>(Present);
}

// The row bits of each memory type's configurations (map_tables.cpp checks them against the
// table): DDR4 17, DDR3 16, the low-power types 15.
constexpr UINT32 kDdr4RowBits = 17;
constexpr UINT32 kDdr3RowBits = 16;
constexpr UINT32 kLowPowerRowBits = 15;

// ---------------------------------------------------------------------------------------------
// Selection tables (defined in configuration_selection.cpp). Each row gives, for one population of
// a channel, the configuration where the channel's two DIMMs alternate (Interleaved set) and the
// one used elsewhere (the rest of DIMM L, or a channel whose DIMMs lie one after the other). A
// population no row lists gets configuration 0.
constexpr UINT8 kAnyCount = 0xFF;  // the row holds for any DIMM count
constexpr UINT8 kAnyRank = 0xFF;   // the row holds whether DIMM L is single- or dual-rank

struct SelectionRow {
  UINT8 DimmCount;       // 1 or 2, or kAnyCount
  UINT8 RankCount;       // 1 to 4 ranks in the channel
  UINT8 DimmLDualRank;   // 0, 1, or kAnyRank
  UINT8 Interleaved;     // configuration where the DIMMs alternate
  UINT8 NotInterleaved;  // configuration elsewhere
};

extern const SelectionRow kDdr3Normal[5];
extern const SelectionRow kDdr3AllHighDensity[6];
extern const SelectionRow kDdr3MixedHighDensityL[4];
extern const SelectionRow kDdr3MixedHighDensityS[4];
extern const SelectionRow kDdr4X8[6];
extern const SelectionRow kDdr4Wide[6];
extern const SelectionRow kDdr4MixedX8L[4];
extern const SelectionRow kDdr4MixedX16L[4];
extern const SelectionRow kDdr4MixedOtherL[4];
extern const SelectionRow kLowPowerX16[2];
extern const SelectionRow kLowPowerX32[2];

// Without rank interleaving each memory type has one configuration.
constexpr UINT8 kDdr3WithoutRankInterleave = 42;
constexpr UINT8 kDdr4WithoutRankInterleave = 40;
constexpr UINT8 kLowPowerWithoutRankInterleave = 48;

constexpr UINT32 kFirstDdr4Configuration = 20;
constexpr UINT32 kLastDdr4Configuration = 41;
constexpr UINT32 kFirstLowPowerConfiguration = 44;

// ---------------------------------------------------------------------------------------------
// Decode model.

// The masked memory-map registers and what follows from them.
struct MemoryMap {
  UINT64 Tolud;
  UINT64 RemapBase;
  UINT64 RemapLimit;
  UINT64 Tom;
  BOOLEAN RemapActive;
  BOOLEAN ThreeQuarter;  // the devices are of three-quarter density
};

// One DIMM of a channel, as the translation of one address sees it.
struct SelectedDimm {
  UINT32 Lines;
  BOOLEAN DualRank;
  BOOLEAN HighDensity;
  UINT16 WidthBits;
};

// The channel's decode controls.
struct ChannelControls {
  BOOLEAN RankInterleave;
  BOOLEAN EnhancedInterleave;
  BOOLEAN HighOrderRankInterleave;
  UINT32 HighOrderRankPosition;
  UINT32 DimmLMap;
};

// Where the high-order rank layout puts the bank and bank-group bits, with their XOR partners,
// and the DIMM-address bit the row starts at. The rank is always DIMM-address bit 20 + the
// high-order rank position; the row skips it.
struct HighOrderLayout {
  UINT8 BankGroup1;
  UINT8 BankGroup1Partner;
  UINT8 BankGroup0;
  UINT8 BankGroup0Partner;
  UINT8 Bank1;
  UINT8 Bank1Partner;
  UINT8 Bank0;
  UINT8 Bank0Partner;
  UINT8 RowStart;
};

// Ten column bits on 12:3: banks on 14:13, bank-group bit on 15, row from 16.
constexpr HighOrderLayout kHighOrderTenColumns = {0, 0, 15, 18, 14, 17, 13, 16, 16};
// Eleven column bits on 13:3: banks on 15:14, bank-group bit on 16, row from 17.
constexpr HighOrderLayout kHighOrderElevenColumns = {0, 0, 16, 19, 15, 18, 14, 17, 17};
// DDR4 x8: bank groups on 14 and 6, banks on 16:15, row from 17.
constexpr HighOrderLayout kHighOrderDdr4X8 = {14, 17, 6, 13, 16, 19, 15, 18, 17};
// DDR4 of the other widths: one bank-group bit on 6, banks on 15:14, row from 16.
constexpr HighOrderLayout kHighOrderDdr4X16 = {0, 0, 6, 13, 15, 18, 14, 17, 16};

constexpr UINT32 kHighOrderRankBase = 20;
constexpr UINT32 kThreeQuarterRowBits = 0x6000;
constexpr UINT32 kGbByteShift = 30;

// The rows of one map configuration, copied out of the constant tables.
struct ConfigurationRows {
  UINT8 Bits[kBitMapRowSize];
  UINT8 Hash[kHashRowSize];
};

// ---------------------------------------------------------------------------------------------
// Decode steps: channel geometry and map-configuration choice.

DECODE_STEP ChannelGeometry DeriveGeometry(UINT32 DimmDecode) {
  ChannelGeometry Geometry = {};
  const UINT32 DimmLSize =
      RegisterField(DimmDecode, kDimmDecodeDimmLSize, kDimmDecodeDimmLSizeShift);
  const UINT32 DimmSSize =
      RegisterField(DimmDecode, kDimmDecodeDimmSSize, kDimmDecodeDimmSSizeShift);
  Geometry.DimmLLines = DimmLSize << kLinesPerGbShift;
  // A DIMM L size of 0 means the channel has no DIMM; a DIMM S size beside it is a stale field
  // and gives no memory. Decoding it would use the fallback map configuration of no population,
  // whose bits need not fit the memory type's layouts (two coordinates on one address bit).
  Geometry.DimmSLines = DimmLSize == 0 ? 0 : DimmSSize << kLinesPerGbShift;
  Geometry.DimmLWidthBits =
      DeviceWidthBits(RegisterField(DimmDecode, kDimmDecodeDimmLWidth, kDimmDecodeDimmLWidthShift));
  Geometry.DimmSWidthBits =
      DeviceWidthBits(RegisterField(DimmDecode, kDimmDecodeDimmSWidth, kDimmDecodeDimmSWidthShift));
  Geometry.DimmLDualRank = RegisterFlag(DimmDecode, kDimmDecodeDimmLDualRank);
  Geometry.DimmSDualRank = RegisterFlag(DimmDecode, kDimmDecodeDimmSDualRank);
  Geometry.DimmLHighDensity = RegisterFlag(DimmDecode, kDimmDecodeDimmLHighDensity);
  Geometry.DimmSHighDensity = RegisterFlag(DimmDecode, kDimmDecodeDimmSHighDensity);

  if (DimmLSize == 0) {
    Geometry.DimmCount = 0;
    Geometry.RankCount = 0;
  } else {
    Geometry.DimmCount = DimmSSize != 0 ? 2 : 1;
    Geometry.RankCount = static_cast<UINT16>(1 + (Geometry.DimmLDualRank ? 1 : 0));
    if (DimmSSize != 0) {
      Geometry.RankCount =
          static_cast<UINT16>(Geometry.RankCount + 1 + (Geometry.DimmSDualRank ? 1 : 0));
    }
  }
  Geometry.SameWidth = DimmSSize == 0 || Geometry.DimmLWidthBits == Geometry.DimmSWidthBits;

  const BOOLEAN DimmLHighDensityX8 = Geometry.DimmLHighDensity && Geometry.DimmLWidthBits == 8;
  const BOOLEAN DimmSHighDensityX8 = Geometry.DimmSHighDensity && Geometry.DimmSWidthBits == 8;
  if (Geometry.DimmCount == 2) {
    Geometry.HighDensityX8Count =
        static_cast<UINT16>((DimmLHighDensityX8 ? 1 : 0) + (DimmSHighDensityX8 ? 1 : 0));
  } else {
    Geometry.HighDensityX8Count = DimmLHighDensityX8 ? 1 : 0;
  }
  return Geometry;
}

// Finds a population's row. Every call names its table, so the search unrolls over the table's
// rows.
template <UINT32 RowCount>
DECODE_STEP UINT8 LookUpConfiguration(const SelectionRow (&Table)[RowCount], UINT16 DimmCount,
                                      UINT16 RankCount, BOOLEAN DimmLDualRank,
                                      BOOLEAN Interleaved) {
#pragma GCC unroll 8
  for (UINT32 Index = 0; Index < RowCount; ++Index) {
    const SelectionRow& Row = Table[Index];
    if ((Row.DimmCount == kAnyCount || Row.DimmCount == DimmCount) && Row.RankCount == RankCount &&
        (Row.DimmLDualRank == kAnyRank || Row.DimmLDualRank == (DimmLDualRank ? 1 : 0))) {
      return Interleaved ? Row.Interleaved : Row.NotInterleaved;
    }
  }
  return 0;
}

DECODE_STEP UINT8 SelectDdr3(UINT16 DimmCount, UINT16 RankCount, BOOLEAN DimmLDualRank,
                             UINT16 HighDensityX8Count, BOOLEAN DimmLHighDensity,
                             UINT16 DimmLWidthBits, BOOLEAN Interleaved) {
  if (HighDensityX8Count == 0) {
    return LookUpConfiguration(kDdr3Normal, DimmCount, RankCount, DimmLDualRank, Interleaved);
  }
  if (HighDensityX8Count == DimmCount) {
    return LookUpConfiguration(kDdr3AllHighDensity, DimmCount, RankCount, DimmLDualRank,
                               Interleaved);
  }
  if (DimmLHighDensity && DimmLWidthBits == 8) {
    return LookUpConfiguration(kDdr3MixedHighDensityL, DimmCount, RankCount, DimmLDualRank,
                               Interleaved);
  }
  return LookUpConfiguration(kDdr3MixedHighDensityS, DimmCount, RankCount, DimmLDualRank,
                             Interleaved);
}

DECODE_STEP UINT8 SelectDdr4(UINT16 DimmCount, UINT16 RankCount, BOOLEAN DimmLDualRank,
                             UINT16 DimmLWidthBits, BOOLEAN SameWidth, BOOLEAN Interleaved) {
  if (SameWidth && DimmLWidthBits == 8) {
    return LookUpConfiguration(kDdr4X8, DimmCount, RankCount, DimmLDualRank, Interleaved);
  }
  if (SameWidth) {
    return LookUpConfiguration(kDdr4Wide, DimmCount, RankCount, DimmLDualRank, Interleaved);
  }
  if (DimmLWidthBits == 8) {
    return LookUpConfiguration(kDdr4MixedX8L, DimmCount, RankCount, DimmLDualRank, Interleaved);
  }
  if (DimmLWidthBits == 16) {
    return LookUpConfiguration(kDdr4MixedX16L, DimmCount, RankCount, DimmLDualRank, Interleaved);
  }
  return LookUpConfiguration(kDdr4MixedOtherL, DimmCount, RankCount, DimmLDualRank, Interleaved);
}

DECODE_STEP UINT8 SelectLowPower(UINT16 RankCount, UINT16 DimmLWidthBits, BOOLEAN Interleaved) {
  if (DimmLWidthBits == 16) {
    return LookUpConfiguration(kLowPowerX16, 1, RankCount, FALSE, Interleaved);
  }
  if (DimmLWidthBits == 32) {
    return LookUpConfiguration(kLowPowerX32, 1, RankCount, FALSE, Interleaved);
  }
  return 0;
}

DECODE_STEP UINT8 SelectConfiguration(UINT16 DdrType, UINT16 DimmCount, UINT16 RankCount,
                                      BOOLEAN DimmLDualRank, UINT16 HighDensityX8Count,
                                      BOOLEAN DimmLHighDensity, UINT16 DimmLWidthBits,
                                      BOOLEAN SameWidth, BOOLEAN RankInterleave,
                                      BOOLEAN Interleaved) {
  switch (DdrType) {
    case kDdrTypeDdr3:
      if (!RankInterleave) {
        return kDdr3WithoutRankInterleave;
      }
      return SelectDdr3(DimmCount, RankCount, DimmLDualRank, HighDensityX8Count, DimmLHighDensity,
                        DimmLWidthBits, Interleaved);
    case kDdrTypeDdr4:
      if (!RankInterleave) {
        return kDdr4WithoutRankInterleave;
      }
      return SelectDdr4(DimmCount, RankCount, DimmLDualRank, DimmLWidthBits, SameWidth,
                        Interleaved);
    case kDdrTypeLpddr3:
    case kDdrTypeLowPower:
      if (!RankInterleave) {
        return kLowPowerWithoutRankInterleave;
      }
      return SelectLowPower(RankCount, DimmLWidthBits, Interleaved);
    default:
      return 0;
  }
}

DECODE_STEP UINT8 RefineConfiguration(UINT8 Configuration, BOOLEAN DualRank, BOOLEAN HighDensity,
                                      UINT16 WidthBits) {
  const UINT8 Next = static_cast<UINT8>(Configuration + 1);
  switch (Configuration) {
    case 4:
    case 10:
    case 24:
    case 30:
      return DualRank ? Configuration : Next;
    case 12:
    case 14:
    case 16:
    case 18:
      return HighDensity && WidthBits == 8 ? Configuration : Next;
    case 42:
      return HighDensity && WidthBits == 8 ? Next : Configuration;
    case 32:
    case 34:
    case 36:
    case 40:
      return WidthBits == 8 ? Configuration : Next;
    case 38:
      return WidthBits == 8 ? Next : Configuration;
    case 48:
      return WidthBits == 32 ? Configuration : Next;
    default:
      return Configuration;
  }
}

// ---------------------------------------------------------------------------------------------
// Decode steps both directions take.

DECODE_STEP UINT32 BitOf(const DecodeServices* Services, UINT64 Value, UINT32 Position) {
  return static_cast<UINT32>(Services->RShiftU64(Value, Position) & 1);
}

DECODE_STEP BOOLEAN IsLowPower(UINT32 DdrType) {
  return DdrType == kDdrTypeLpddr3 || DdrType == kDdrTypeLowPower;
}

DECODE_STEP MemoryMap MaskMemoryMap(const DecodeServices* Services,
                                    const AddressDecodeRegisters& Registers) {
  MemoryMap Map;
  Map.Tolud = Registers.Tolud & kHostBridgeToludAddressMask;
  Map.RemapBase = Registers.RemapBase & kHostBridgeMemoryMapAddressMask;
  Map.RemapLimit =
      (Registers.RemapLimit & kHostBridgeMemoryMapAddressMask) | kHostBridgeRemapLimitLowBits;
  Map.Tom = Registers.Tom & kHostBridgeMemoryMapAddressMask;
  Map.RemapActive = Map.RemapLimit > Map.RemapBase;

  // Only the low-power type of three-quarter density devices compares Tom with the total.
  const UINT32 Inter = Registers.InterChannelDecode;
  Map.ThreeQuarter = FALSE;
  if (RegisterField(Inter, kInterChannelDecodeDdrType, 0) == kDdrTypeLpddr3) {
    const UINT32 ChannelL = RegisterFlag(Inter, kInterChannelDecodeChannelLMap) ? 1 : 0;
    const UINT32 ChannelLDimms = Registers.DimmDecode[ChannelL];
    const UINT64 TotalGb =
        RegisterField(ChannelLDimms, kDimmDecodeDimmLSize, kDimmDecodeDimmLSizeShift) +
        RegisterField(ChannelLDimms, kDimmDecodeDimmSSize, kDimmDecodeDimmSSizeShift) +
        RegisterField(Inter, kInterChannelDecodeChannelSSize, kInterChannelDecodeChannelSSizeShift);
    const UINT64 TotalBytes = Services->LShiftU64(TotalGb, kGbByteShift);
    Map.ThreeQuarter =
        Map.Tom == Services->DivU64x64Remainder(Services->MultU64x32(TotalBytes, 3), 4, nullptr);
  }
  return Map;
}

DECODE_STEP ChannelControls ReadControls(UINT32 Intra) {
  ChannelControls Controls;
  Controls.RankInterleave = RegisterFlag(Intra, kIntraChannelDecodeRankInterleave);
  Controls.EnhancedInterleave = RegisterFlag(Intra, kIntraChannelDecodeEnhancedInterleave);
  Controls.HighOrderRankInterleave =
      RegisterFlag(Intra, kIntraChannelDecodeHighOrderRankInterleave);
  Controls.HighOrderRankPosition = RegisterField(Intra, kIntraChannelDecodeHighOrderRankPosition,
                                                 kIntraChannelDecodeHighOrderRankPositionShift);
  Controls.DimmLMap = RegisterFlag(Intra, kIntraChannelDecodeDimmLMap) ? 1 : 0;
  return Controls;
}

DECODE_STEP SelectedDimm DimmOf(const ChannelGeometry& Geometry, UINT32 LogicalDimm) {
  // Field by field, so the compiler can pick without a branch: which DIMM an address falls in
  // follows its low bits.
  const BOOLEAN DimmS = (LogicalDimm & 1) != 0;
  SelectedDimm Dimm;
  Dimm.Lines = DimmS ? Geometry.DimmSLines : Geometry.DimmLLines;
  Dimm.DualRank = DimmS ? Geometry.DimmSDualRank : Geometry.DimmLDualRank;
  Dimm.HighDensity = DimmS ? Geometry.DimmSHighDensity : Geometry.DimmLHighDensity;
  Dimm.WidthBits = DimmS ? Geometry.DimmSWidthBits : Geometry.DimmLWidthBits;
  return Dimm;
}

DECODE_STEP UINT8 SelectFor(UINT32 DdrType, const ChannelGeometry& Geometry, BOOLEAN RankInterleave,
                            BOOLEAN Interleaved) {
  return SelectConfiguration(static_cast<UINT16>(DdrType), Geometry.DimmCount, Geometry.RankCount,
                             Geometry.DimmLDualRank, Geometry.HighDensityX8Count,
                             Geometry.DimmLHighDensity, Geometry.DimmLWidthBits, Geometry.SameWidth,
                             RankInterleave, Interleaved);
}

DECODE_STEP UINT8 RefineFor(UINT8 Configuration, const SelectedDimm& Dimm) {
  return RefineConfiguration(Configuration, Dimm.DualRank, Dimm.HighDensity, Dimm.WidthBits);
}

// Copies a configuration's rows; without enhanced interleaving there are no partners.
DECODE_STEP VOID LoadRows(const DecodeServices* Services, UINT8 Configuration, BOOLEAN WithHash,
                          ConfigurationRows* Rows) {
  Services->CopyMem(Rows->Bits, DramBitMapTable[Configuration], kBitMapRowSize);
  if (WithHash) {
    Services->CopyMem(Rows->Hash, DramHashTable[Configuration], kHashRowSize);
  } else {
    Services->SetMem(Rows->Hash, kHashRowSize, 0);
  }
}

// Which layout the high-order rank case uses for a DIMM.
DECODE_STEP const HighOrderLayout& HighOrderLayoutFor(UINT32 DdrType, const SelectedDimm& Dimm,
                                                      const ConfigurationRows& Rows) {
  if (DdrType == kDdrTypeDdr4) {
    return Dimm.WidthBits == 8 ? kHighOrderDdr4X8 : kHighOrderDdr4X16;
  }
  const BOOLEAN Ddr3Normal = DdrType == kDdrTypeDdr3 && !(Dimm.HighDensity && Dimm.WidthBits == 8);
  const BOOLEAN LowPowerX32 = IsLowPower(DdrType) && Dimm.WidthBits == 32;
  if (Ddr3Normal || LowPowerX32) {
    return kHighOrderTenColumns;
  }
  return Rows.Bits[kBitMapColumn10] >= kLineShift ? kHighOrderElevenColumns : kHighOrderTenColumns;
}

// Row-mask shift of the table layout: log2 of the lines that make one row of one rank.
DECODE_STEP UINT32 RowBase(UINT32 DdrType, const SelectedDimm& Dimm) {
  if (DdrType == kDdrTypeDdr4) {
    return Dimm.WidthBits == 8 ? 11 : 10;
  }
  if (DdrType == kDdrTypeDdr3) {
    return Dimm.HighDensity && Dimm.WidthBits == 8 ? 11 : 10;
  }
  return Dimm.WidthBits == 16 ? 11 : 10;
}

// Rows of one rank: the rank's lines over the lines one row spans.
DECODE_STEP UINT32 RowsPerRank(UINT32 DdrType, const SelectedDimm& Dimm) {
  return (Dimm.Lines >> (Dimm.DualRank ? 1 : 0)) >> RowBase(DdrType, Dimm);
}

// The rows a memory type's row field can name (all its configurations have the same row bits).
DECODE_STEP UINT32 RowFieldRows(UINT32 DdrType) {
  switch (DdrType) {
    case kDdrTypeDdr4:
      return 1u << kDdr4RowBits;
    case kDdrTypeDdr3:
      return 1u << kDdr3RowBits;
    default:
      return 1u << kLowPowerRowBits;
  }
}

// A DIMM whose rows outnumber what the row field can name has address bits that no coordinate
// holds: two addresses would share one row. Nothing in such a DIMM is translated.
DECODE_STEP BOOLEAN RowsFitRowField(UINT32 DdrType, const SelectedDimm& Dimm) {
  return RowsPerRank(DdrType, Dimm) <= RowFieldRows(DdrType);
}

// For a dual-rank DIMM without rank interleaving, the rank is the top bit of the DIMM
// address; only DIMMs of 2, 4, 8, 16 or 32 GB have one. Returns 0 for other sizes.
DECODE_STEP UINT32 TopRankPosition(UINT32 Lines) {
  switch (Lines >> kLinesPerGbShift) {
    case 2:
      return 30;
    case 4:
      return 31;
    case 8:
      return 32;
    case 16:
      return 33;
    case 32:
      return 34;
    default:
      return 0;
  }
}

DECODE_STEP UINT64 LowBits(const DecodeServices* Services, UINT64 Value, UINT32 Count) {
  return Value & (Services->LShiftU64(1, Count) - 1);
}

DECODE_STEP UINT32 Parity14(UINT64 Value) {
  return static_cast<UINT32>(__builtin_parity(static_cast<UINT32>(Value) & 0x3FFF));
}

}  // namespace address_decode
