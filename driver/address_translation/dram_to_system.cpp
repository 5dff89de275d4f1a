// DRAM coordinates -> system physical address: the input checks, the DIMM line built from the
// configuration's bit positions or the high-order rank layout, the channel put back, the remap
// window undone, and a check that the forward direction sends the address back to the same
// coordinates.
#include "driver/address_translation/forward_core.h"

using namespace address_decode;

namespace {

constexpr UINT32 kTwoBitCoordinateMax = 3;  // bank and bank group: two bits each

// Opens a zero bit at Position: the bits from Position up move up by one.
DECODE_STEP UINT64 InsertZeroBit(const DecodeServices* Services, UINT64 Value, UINT32 Position) {
  return Services->LShiftU64(Services->RShiftU64(Value, Position), Position + 1) |
         LowBits(Services, Value, Position);
}

// The coordinates to place: the logical DIMM, and every coordinate in the packed form the
// part's runs scatter from.
struct DramInput {
  UINT32 LogicalDimm;
  UINT64 Packed;
};

// ORs Bit into line position Position, XORed with the partner already in Line.
DECODE_STEP VOID PlaceBit(const DecodeServices* Services, UINT64* Line, UINT32 Bit, UINT32 Position,
                          UINT32 Partner) {
  if (Position < kLineShift) {
    return;
  }
  if (Partner >= kLineShift) {
    Bit ^= BitOf(Services, *Line, Partner - kLineShift);
  }
  *Line |= Services->LShiftU64(Bit & 1, Position - kLineShift);
}

DECODE_STEP VOID PlaceColumn10(const DecodeServices* Services, UINT64* Line,
                               const ConfigurationRows& Rows, UINT64 Packed) {
  PlaceBit(Services, Line, BitOf(Services, Packed, kPackedColumnShift + 10),
           Rows.Bits[kBitMapColumn10], Rows.Hash[kHashColumn10]);
}

DECODE_STEP UINT32 ColumnBitCount(UINT32 DdrType, const SelectedDimm& Dimm) {
  if (DdrType == kDdrTypeDdr4) {
    return 10;
  }
  const UINT32 LinesPerRank = Dimm.Lines >> (Dimm.DualRank ? 1 : 0);
  const UINT32 Base = LinesPerRank == (1u << 27) ? 11 : 10;
  if (DdrType == kDdrTypeLpddr3) {
    if (Dimm.WidthBits == 16) {
      return LinesPerRank == (1u << 24) ? 10 : 11;
    }
    if (Dimm.WidthBits == 32) {
      return LinesPerRank == (1u << 23) ? 9 : 10;
    }
  }
  return Base;
}

// The rows the reverse direction accepts for a DIMM with this many column bits.
DECODE_STEP UINT32 AcceptedRowCount(UINT32 DdrType, const SelectedDimm& Dimm, UINT32 ColumnBits) {
  UINT32 RowCount = Dimm.Lines >> ((Dimm.DualRank ? 1 : 0) + ColumnBits);
  if (DdrType == kDdrTypeDdr4 && Dimm.WidthBits == 8) {
    RowCount >>= 1;
  }
  return RowCount;
}

// The coordinates in the packed form the part's runs scatter from.
DECODE_STEP UINT64 PackCoordinates(UINT32 Rank, UINT32 BankGroup, UINT32 Bank, UINT32 Row,
                                   UINT32 Column) {
  return static_cast<UINT64>(Column) << kPackedColumnShift |
         static_cast<UINT64>(Bank) << kPackedBankShift |
         static_cast<UINT64>(BankGroup) << kPackedBankGroupShift |
         static_cast<UINT64>(Rank) << kPackedRankShift |
         static_cast<UINT64>(Row) << kPackedRowShift;
}

// Applies, one at a time, the partners of bits whose partner was placed before them.
DECODE_STEP UINT64 ChainPartners(const DecodeServices* Services, const PartScatter& Scatter,
                                 UINT64 Line) {
  for (UINT32 Index = 0; Index < Scatter.Chained.Count; ++Index) {
    Line ^= MoveRun(Services, Scatter.Chained.Runs[Index], Line);
  }
  return Line;
}

// The part's line: row and columns 9:0 first. Under the table layout, with PlaceSelect (first
// pass of an alternating channel), the DIMM-select bit while those lie in the alternating
// region, then the other coordinate bits, each XORed with its partner as the line holds it when
// the bit is placed. Under the high-order layout the rank, bank and bank-group bits, then column
// 10 with its partner. Last, one at a time, the bits whose partner was placed before them (under
// the high-order layout, every partner of enhanced interleaving).
DECODE_STEP UINT64 PlaceCoordinates(const DecodeServices* Services, const PartDecode& Part,
                                    UINT64 DimmSLines, BOOLEAN PlaceSelect,
                                    const DramInput& Input) {
  const PartScatter& Scatter = Part.Scatter;
  const UINT64 Packed = Input.Packed;
  if (Scatter.Merges && !PlaceSelect) {
    UINT64 Line = ScatterRuns(Services, Scatter.Merged, Packed);
    Line ^= GatherRuns<0>(Services, Scatter.Partners, Line);
    return ChainPartners(Services, Scatter, Line);
  }
  UINT64 Line = ScatterRuns(Services, Scatter.RowColumn, Packed);
  if (Part.HighOrder) {
    Line |= ScatterRuns(Services, Scatter.Others, Packed);
    PlaceColumn10(Services, &Line, Part.Rows, Packed);
  } else {
    if (PlaceSelect && Line < Services->LShiftU64(DimmSLines, 1)) {
      PlaceBit(Services, &Line, Input.LogicalDimm, Part.Rows.Bits[kBitMapDimmSelect],
               Part.Rows.Hash[kHashDimmSelect]);
    }
    Line |= ScatterRuns(Services, Scatter.Others, Packed) ^
            GatherRuns<0>(Services, Scatter.Partners, Line);
  }
  return ChainPartners(Services, Scatter, Line);
}

// Builds the DIMM line for one configuration; in the first pass of an alternating channel the
// result includes the DIMM-select bit. False when the bank, the bank group or an interleaved
// rank sets a bit the layout has no place for.
DECODE_STEP BOOLEAN BuildLine(const DecodeServices* Services, const PartDecode& Part,
                              const ChannelControls& Controls, UINT64 DimmSLines,
                              UINT32 SelectPosition, const DramInput& Input, UINT64* Line) {
  // The bank, bank-group and rank bits lie in the packed form in the order of CoordinateBits;
  // the rank needs a place only where ranks interleave.
  static_assert(kPlanBankGroupShift == kPackedBankGroupShift - kPackedBankShift &&
                    kPlanRankShift == kPackedRankShift - kPackedBankShift,
                "the packed form keeps the order of the present coordinate bits");
  const UINT32 Interleaved = Controls.RankInterleave ? 1u << kPlanRankShift : 0;
  const UINT32 Used = static_cast<UINT32>(Services->RShiftU64(Input.Packed, kPackedBankShift)) &
                      ((1u << kPlanRankShift) - 1 + Interleaved);
  if ((Used & ~static_cast<UINT32>(Part.Scatter.CoordinateBits)) != 0) {
    return FALSE;
  }
  UINT64 DimmLine = PlaceCoordinates(Services, Part, DimmSLines, SelectPosition != 0, Input);
  if (Part.HighOrder && SelectPosition != 0) {
    // The high-order layout works on the DIMM's own lines: the DIMM-select bit goes in between.
    DimmLine = InsertZeroBit(Services, DimmLine, SelectPosition - kLineShift);
    if (DimmLine < Services->LShiftU64(DimmSLines, 1)) {
      PlaceBit(Services, &DimmLine, Input.LogicalDimm, SelectPosition,
               Part.Rows.Hash[kHashDimmSelect]);
    }
  }
  *Line = DimmLine;
  return TRUE;
}

// Channel line -> memory line.
DECODE_STEP UINT64 UnselectChannel(const DecodeServices* Services,
                                   const ChannelSelection& Selection, UINT64 Line,
                                   UINT32 LogicalChannel) {
  if (Selection.Stacked) {
    const UINT64 Above = LogicalChannel ^ (Selection.StackedSwap ? 1 : 0);
    return Line + (MaskIf(Above != 0) & Selection.StackedBoundaryLines);
  }
  if (Line >= Selection.ChannelSLines) {
    return Line + Selection.ChannelSLines;
  }
  UINT64 Doubled = Services->LShiftU64(Line, 1);
  if (!Selection.Hash) {
    return Doubled | LogicalChannel;
  }
  const UINT32 Lsb = Selection.HashLsb;
  const UINT64 LsbMask = Services->LShiftU64(1, Lsb);
  Doubled = (Doubled & ~static_cast<UINT64>(1)) | (Services->RShiftU64(Doubled, Lsb) & 1);
  Doubled &= ~LsbMask;
  const UINT32 Parity = Parity14(Doubled & Selection.HashMask);
  return Doubled | Services->LShiftU64(Parity ^ LogicalChannel, Lsb);
}

// Whether the decode sends SystemAddress to the coordinates of Key (every coordinate, the
// channel and the DIMM slot compared at once). The address built from them can belong to another
// location: memory hidden by a remap window that overlaps other addresses, lines of a channel
// beyond its part of the map (above a stacked boundary smaller than the lower channel, or beyond
// channel S's share of the interleaved region), and registers the controller would never hold (a
// DIMM S larger than DIMM L, a population no map configuration is meant for). Such coordinates
// have no system address.
DECODE_STEP BOOLEAN DecodesTo(const DecodeServices* Services, UINT64 SystemAddress,
                              const DecodeState& State, UINT64 Key) {
  UINT64 At = 0;
#if defined(SADXE_FIRMWARE_IMAGE)
  // The firmware image keeps one copy of the forward core and calls it.
  const BOOLEAN Placed = SystemToDramKeyOf(Services, SystemAddress, State, &At);
#else
  // On the host the forward core is inlined, on the table this core runs on.
  const BOOLEAN Placed = SystemToDramKey(Services, SystemAddress, State, &At);
#endif
  return Placed && At == Key;
}

DECODE_STEP BOOLEAN DramToSystemCore(const DecodeServices* Services, UINT16 Channel,
                                     UINT16 DimmSlot, UINT16 Rank, UINT16 BankGroup, UINT16 Bank,
                                     UINT32 Row, UINT16 Column, const DecodeState& State,
                                     UINT64* Out) {
  const MemoryMap& Map = State.Map;

  if (Channel > 1 || DimmSlot > 1) {
    return FALSE;
  }
  const ChannelDecode& Decode = State.Channels[Channel];
  const ChannelControls& Controls = Decode.Controls;
  const ChannelGeometry& Geometry = Decode.Geometry;
  const DramInput Input = {DimmSlot ^ Controls.DimmLMap,
                           PackCoordinates(Rank, BankGroup, Bank, Row, Column)};
  // The DIMM's limits (no rows for a DIMM that takes no coordinates); bank and bank group are
  // two bits each, and whether the configuration has a place for each bit set is checked where
  // the line is built.
  const DimmLimits& Limits = Decode.Limits[Input.LogicalDimm];
  if (Row >= Limits.RowLimit || Column >= Limits.ColumnLimit || Rank >= Limits.RankLimit ||
      BankGroup > kTwoBitCoordinateMax || Bank > kTwoBitCoordinateMax) {
    return FALSE;
  }
  if (Map.ThreeQuarter && (Row & kThreeQuarterRowBits) == kThreeQuarterRowBits) {
    return FALSE;
  }

  const UINT64 DimmSLines = Geometry.DimmSLines;
  const PartDecode& First = Decode.First[Input.LogicalDimm];
  const UINT32 SelectPosition = Controls.RankInterleave ? First.SelectPosition : 0;
  UINT64 Line;
  if (SelectPosition == 0) {
    // DIMMs one after the other; the first choice serves both halves of the channel.
    if (!BuildLine(Services, First, Controls, DimmSLines, 0, Input, &Line)) {
      return FALSE;
    }
    if (Input.LogicalDimm != 0) {
      Line += Geometry.DimmLLines;
    }
  } else {
    if (!BuildLine(Services, First, Controls, DimmSLines, SelectPosition, Input, &Line)) {
      return FALSE;
    }
    if (Line >= Services->LShiftU64(DimmSLines, 1)) {
      const PartDecode& Second = Decode.Second[Input.LogicalDimm];
      if (!BuildLine(Services, Second, Controls, DimmSLines, 0, Input, &Line)) {
        return FALSE;
      }
      Line += DimmSLines;
    }
  }

  const UINT32 LogicalChannel = Channel ^ State.Selection.ChannelLMap;
  Line = UnselectChannel(Services, State.Selection, Line, LogicalChannel);

  const UINT64 MemoryAddress = Services->LShiftU64(Line, kLineShift);
  // Memory the MMIO hole hides lies in the remap window; chosen without a branch, as the forward
  // direction does.
  const RemapWindow& Window = State.Window;
  const BOOLEAN Hidden = MemoryAddress - Window.HoleBase <= Window.Span;
  UINT64 SystemAddress = MemoryAddress - (MaskIf(Hidden) & Window.Shift);
  SystemAddress |= Services->LShiftU64(Column & 7, 3);
  if (MemoryAddress >= Map.Tom) {
    *Out = SystemAddress;
    return FALSE;
  }
  // The inputs passed the limits above, so each fits its field of the key.
  if (!DecodesTo(Services, SystemAddress, State, Input.Packed | SlotKey(Channel, DimmSlot))) {
    return FALSE;
  }
  *Out = SystemAddress;
  return TRUE;
}

}  // namespace

namespace address_decode {

DimmLimits DeriveDimmLimits(UINT32 DdrType, const ChannelControls& Controls,
                            const SelectedDimm& Dimm, BOOLEAN RowsFit) {
  const UINT32 ColumnBits = ColumnBitCount(DdrType, Dimm);
  const BOOLEAN HighOrder = Dimm.DualRank && Controls.HighOrderRankInterleave;
  // A dual-rank DIMM without rank interleaving whose size has no top rank bit: the forward
  // direction places nothing in it.
  const BOOLEAN NoRankBit =
      Dimm.DualRank && !HighOrder && !Controls.RankInterleave && TopRankPosition(Dimm.Lines) == 0;
  DimmLimits Limits;
  Limits.RowLimit =
      Dimm.Lines != 0 && RowsFit && !NoRankBit ? AcceptedRowCount(DdrType, Dimm, ColumnBits) : 0;
  Limits.ColumnLimit = 1u << ColumnBits;
  Limits.RankLimit = Dimm.DualRank ? 2 : 1;
  return Limits;
}

}  // namespace address_decode

VOID DimmCoordinateLimits(UINT32 DdrType, UINT32 DimmLines, BOOLEAN DualRank, BOOLEAN HighDensity,
                          UINT16 WidthBits, UINT32* RowCount, UINT32* ColumnBits) {
  const SelectedDimm Dimm = {DimmLines, DualRank, HighDensity, WidthBits};
  *ColumnBits = ColumnBitCount(DdrType, Dimm);
  *RowCount = AcceptedRowCount(DdrType, Dimm, *ColumnBits);
}

BOOLEAN TranslateDramToSystem(const DecodeServices* Services, UINT16 Channel, UINT16 Dimm,
                              UINT16 Rank, UINT16 BankGroup, UINT16 Bank, UINT32 Row, UINT16 Column,
                              AddressDecodeRegisters Registers, UINT64* SystemAddress) {
#if defined(SADXE_FIRMWARE_IMAGE)
  const DecodeState& State = DecodeStateFor(Services, Registers);
#else
  const DecodeState& State = StateFor(Services, Registers);
#endif
#if !defined(SADXE_FIRMWARE_IMAGE)
  if (Services == &kDecodeServices) {
    return DramToSystemCore(&kInlineDecodeServices, Channel, Dimm, Rank, BankGroup, Bank, Row,
                            Column, State, SystemAddress);
  }
#endif
  return DramToSystemCore(Services, Channel, Dimm, Rank, BankGroup, Bank, Row, Column, State,
                          SystemAddress);
}
