// The runs of a part, derived once per register setting: which DIMM-address bits make each
// coordinate (with the XOR partners enhanced interleaving applies) under the part's map
// configuration or high-order rank layout, as runs of consecutive bits, so that a translation
// moves a few runs instead of working out each bit's place on every call.
#include "driver/address_translation/decode_state.h"

namespace address_decode {

namespace {

// All ones up to and including the highest set bit of Rows - 1: the row mask of a DIMM with
// Rows rows (the exact mask for a power of two, and no aliasing for any other count).
UINT32 RowMask(UINT32 Rows) {
  UINT32 Mask = Rows - 1;
  Mask |= Mask >> 1;
  Mask |= Mask >> 2;
  Mask |= Mask >> 4;
  Mask |= Mask >> 8;
  Mask |= Mask >> 16;
  return Rows == 0 ? 0 : Mask;
}

// The rotation that moves source bit From to target bit To.
constexpr UINT32 RotationOf(UINT32 From, UINT32 To) {
  return (To - From) & 63;
}

// Adds one bit, From of the source to To of the target. With Join, it joins the run that moves
// its bits by the same distance (so no more runs than stretches of consecutive bits), unless that
// run already takes the source bit; else it is a run of its own.
template <UINT32 Capacity>
VOID AddBit(RunList<Capacity>* List, UINT32 From, UINT32 To, BOOLEAN Join = TRUE) {
  const UINT64 Source = static_cast<UINT64>(1) << From;
  for (UINT32 Index = 0; Index < List->Count && Join; ++Index) {
    BitRun& Run = List->Runs[Index];
    if (RunRotation(Run) == RotationOf(From, To) && (Run.Sources & Source) == 0) {
      Run.Sources |= Source;
      return;
    }
  }
  if (List->Count < Capacity) {  // the capacities hold every layout (decode_state.h)
    List->Runs[List->Count] = {Source, RotationOf(From, To)};
    ++List->Count;
  }
}

// Where a part puts each bit of the packed coordinates: the DIMM-address bit of the DIMM's own
// address (0: none) and its XOR partner (0: none). Both directions' runs are derived from it.
constexpr UINT32 kPackedBits = 48;

struct PartLayout {
  UINT8 Position[kPackedBits];
  UINT8 Partner[kPackedBits];
};

// The configuration's columns: bits 9:0, and bit 10 with its partner; both layouts take them
// from the table.
VOID DescribeColumns(const ConfigurationRows& Rows, PartLayout* Layout) {
  for (UINT32 Bit = 0; Bit < kColumnBitCount - 1; ++Bit) {
    Layout->Position[kPackedColumnShift + Bit] = Rows.Bits[kBitMapColumn0 - Bit];
  }
  Layout->Position[kPackedColumnShift + 10] = Rows.Bits[kBitMapColumn10];
  Layout->Partner[kPackedColumnShift + 10] = Rows.Hash[kHashColumn10];
}

// Sets where one of the rank, bank and bank-group bits lies, with its partner.
VOID DescribeBit(UINT32 Packed, UINT32 Position, UINT32 Partner, PartLayout* Layout) {
  Layout->Position[Packed] = static_cast<UINT8>(Position);
  Layout->Partner[Packed] = static_cast<UINT8>(Partner);
}

// The table layout: every coordinate where the configuration puts it. False for a dual-rank DIMM
// without rank interleaving whose size has no top rank bit (the rank there is the top bit).
BOOLEAN DescribeTable(const ChannelControls& Controls, const SelectedDimm& Dimm,
                      const ConfigurationRows& Rows, PartLayout* Layout) {
  const UINT8* Bits = Rows.Bits;
  const UINT8* Hash = Rows.Hash;
  DescribeColumns(Rows, Layout);
  DescribeBit(kPackedBankShift, Bits[kBitMapBank0], Hash[kHashBank0], Layout);
  DescribeBit(kPackedBankShift + 1, Bits[kBitMapBank1], Hash[kHashBank1], Layout);
  DescribeBit(kPackedBankGroupShift, Bits[kBitMapBankGroup0], Hash[kHashBankGroup0], Layout);
  DescribeBit(kPackedBankGroupShift + 1, Bits[kBitMapBankGroup1], Hash[kHashBankGroup1], Layout);
  for (UINT32 Bit = 0; Bit < kRowBitCount; ++Bit) {
    Layout->Position[kPackedRowShift + Bit] = Bits[kBitMapRow0 - Bit];
  }
  if (Controls.RankInterleave) {
    DescribeBit(kPackedRankShift, Bits[kBitMapRank], Hash[kHashRank], Layout);
  } else if (Dimm.DualRank) {
    const UINT32 Top = TopRankPosition(Dimm.Lines);
    DescribeBit(kPackedRankShift, Top, 0, Layout);
    return Top != 0;
  }
  return TRUE;
}

// The high-order rank layout: the rank one high bit, the bank and bank-group bits where the
// layout puts them (partners with enhanced interleaving), the row from the layout's start
// skipping the rank bit, the columns from the configuration.
VOID DescribeHighOrder(UINT32 DdrType, const ChannelControls& Controls, const SelectedDimm& Dimm,
                       const ConfigurationRows& Rows, PartLayout* Layout) {
  const HighOrderLayout& HighOrder = HighOrderLayoutFor(DdrType, Dimm, Rows);
  const BOOLEAN Xor = Controls.EnhancedInterleave;
  const UINT32 RankPosition = kHighOrderRankBase + Controls.HighOrderRankPosition;
  DescribeColumns(Rows, Layout);
  DescribeBit(kPackedBankShift, HighOrder.Bank0, Xor ? HighOrder.Bank0Partner : 0, Layout);
  DescribeBit(kPackedBankShift + 1, HighOrder.Bank1, Xor ? HighOrder.Bank1Partner : 0, Layout);
  DescribeBit(kPackedBankGroupShift, HighOrder.BankGroup0, Xor ? HighOrder.BankGroup0Partner : 0,
              Layout);
  DescribeBit(kPackedBankGroupShift + 1, HighOrder.BankGroup1,
              Xor ? HighOrder.BankGroup1Partner : 0, Layout);
  DescribeBit(kPackedRankShift, RankPosition, 0, Layout);
  const UINT32 Skipped = RankPosition - HighOrder.RowStart;
  for (UINT32 Bit = 0; Bit + kPackedRowShift < kPackedBits; ++Bit) {
    Layout->Position[kPackedRowShift + Bit] =
        static_cast<UINT8>(HighOrder.RowStart + (Bit < Skipped ? Bit : Bit + 1));
  }
}

// The forward direction's runs: every coordinate bit and its partner, read from the DIMM
// address (the DIMM-select bit Removed, 0: none, taken out first: the bits from there up sit one
// higher), the row cut to the Kept bits.
VOID DeriveGather(const PartLayout& Layout, UINT32 Kept, UINT32 Removed, PartGather* Gather) {
  for (UINT32 Packed = 0; Packed < kPackedBits; ++Packed) {
    const BOOLEAN RowBit = Packed >= kPackedRowShift;
    if (Layout.Position[Packed] == 0 || (RowBit && (Kept >> (Packed - kPackedRowShift) & 1) == 0)) {
      continue;
    }
    const UINT32 Sources[] = {Layout.Position[Packed], Layout.Partner[Packed]};
    for (UINT32 Source : Sources) {
      if (Source != 0) {
        AddBit(&Gather->Runs, Removed != 0 && Source >= Removed ? Source + 1 : Source, Packed);
      }
    }
  }
}

// The line bits the runs of List place.
template <UINT32 Capacity>
UINT64 TargetsOf(const RunList<Capacity>& List) {
  UINT64 Targets = 0;
  for (UINT32 Index = 0; Index < List.Count; ++Index) {
    const UINT64 Sources = List.Runs[Index].Sources;
    const UINT32 Rotation = RunRotation(List.Runs[Index]);
    Targets |= Sources << Rotation | Sources >> ((64 - Rotation) & 63);
  }
  return Targets;
}

// A coordinate bit placed at DIMM-address bit Position into a line (nothing below the line's
// first bit), XORed with its partner as the line holds it when the bit is placed.
VOID AddPlacement(UINT32 From, UINT32 Position, UINT32 Partner, PartScatter* Scatter) {
  if (Position < kLineShift) {
    return;
  }
  if (Partner >= kLineShift && (TargetsOf(Scatter->Others) >> (Partner - kLineShift) & 1) != 0) {
    // Applied one bit at a time, so a bit corrected here can be the partner of a later one.
    AddBit(&Scatter->Chained, Partner - kLineShift, Position - kLineShift, FALSE);
  } else if (Partner >= kLineShift) {
    AddBit(&Scatter->Partners, Partner - kLineShift, Position - kLineShift);
  }
  AddBit(&Scatter->Others, From, Position - kLineShift);
}

// The reverse direction's runs. The row and columns 9:0 first; then the rank, bank and
// bank-group bits (the table layout's in the hardware's order, then column 10), each with its
// partner. Under the high-order layout the partners are applied last, one at a time, and column
// 10 is placed from the configuration's rows.
static_assert(kPlanBankShift == 0 &&
                  kPlanBankGroupShift == kPackedBankGroupShift - kPackedBankShift &&
                  kPlanRankShift == kPackedRankShift - kPackedBankShift,
              "the present coordinate bits follow the packed order");

VOID DeriveScatter(const PartLayout& Layout, BOOLEAN HighOrder, PartScatter* Scatter) {
  for (UINT32 Packed = 0; Packed < kPackedBits; ++Packed) {
    const UINT32 Position = Layout.Position[Packed];
    const BOOLEAN RowOrColumn = Packed < kPackedColumnShift + 10 || Packed >= kPackedRowShift;
    if (RowOrColumn && Position >= kLineShift) {
      AddBit(&Scatter->RowColumn, Packed, Position - kLineShift);
    }
  }
  // The rank, bank and bank-group bits in the hardware's order (bank 0 first), then column 10.
  constexpr UINT32 kPlacedCount = kPackedRankShift - kPackedBankShift + 2;
  for (UINT32 Index = 0; Index < kPlacedCount; ++Index) {
    const UINT32 Bit =
        Index + 1 < kPlacedCount ? kPackedBankShift + Index : kPackedColumnShift + 10;
    const UINT32 Position = Layout.Position[Bit];
    const UINT32 Partner = Layout.Partner[Bit];
    if (Bit != kPackedColumnShift + 10 && Position != 0) {
      Scatter->CoordinateBits =
          static_cast<UINT8>(Scatter->CoordinateBits | 1u << (Bit - kPackedBankShift));
    }
    if (!HighOrder) {
      AddPlacement(Bit, Position, Partner, Scatter);
    } else if (Bit != kPackedColumnShift + 10) {
      AddPlacement(Bit, Position, 0, Scatter);
      if (Position != 0 && Partner != 0) {
        AddBit(&Scatter->Chained, Partner - kLineShift, Position - kLineShift, FALSE);
      }
    }
  }
}

// The line bits the runs of List read.
template <UINT32 Capacity>
UINT64 SourcesOf(const RunList<Capacity>& List) {
  UINT64 Sources = 0;
  for (UINT32 Index = 0; Index < List.Count; ++Index) {
    Sources |= List.Runs[Index].Sources;
  }
  return Sources;
}

// Adds every bit the runs of List move to Merged.
template <UINT32 Capacity>
VOID AddRuns(const RunList<Capacity>& List, RunList<kMergedRunCapacity>* Merged) {
  for (UINT32 Index = 0; Index < List.Count; ++Index) {
    const BitRun Run = List.Runs[Index];
    for (UINT32 From = 0; From < 64; ++From) {
      if ((Run.Sources >> From & 1) != 0) {
        AddBit(Merged, From, (From + RunRotation(Run)) & 63);
      }
    }
  }
}

// The row and column runs and the other bits' runs as one list, where placing the other bits
// after the row and the columns gives the same line as placing all at once: no partner read
// before the other bits are placed is one of them, and no other bit lands on a row or column bit.
VOID DeriveMerged(PartScatter* Scatter) {
  const UINT64 Others = TargetsOf(Scatter->Others);
  if ((TargetsOf(Scatter->RowColumn) & Others) != 0 ||
      (SourcesOf(Scatter->Partners) & Others) != 0) {
    return;
  }
  AddRuns(Scatter->RowColumn, &Scatter->Merged);
  AddRuns(Scatter->Others, &Scatter->Merged);
  Scatter->Merges = TRUE;
}

}  // namespace

VOID DerivePartRuns(UINT32 DdrType, const ChannelControls& Controls, const SelectedDimm& Dimm,
                    BOOLEAN RowsFit, UINT32 Removed, PartDecode* Part) {
  Part->HighOrder = Dimm.DualRank && Controls.HighOrderRankInterleave;
  PartLayout Layout = {};
  BOOLEAN Places = RowsFit;
  UINT32 Kept;
  if (Part->HighOrder) {
    DescribeHighOrder(DdrType, Controls, Dimm, Part->Rows, &Layout);
    Kept = RowMask(Dimm.Lines >>
                   (HighOrderLayoutFor(DdrType, Dimm, Part->Rows).RowStart - kLineShift));
  } else {
    Places = DescribeTable(Controls, Dimm, Part->Rows, &Layout) && RowsFit;
    Kept = RowMask(Dimm.Lines >> (RowBase(DdrType, Dimm) + (Dimm.DualRank ? 1 : 0)));
    Removed = 0;
  }
  Part->Gather = {};
  Part->Gather.Places = Places;
  DeriveGather(Layout, Kept, Removed, &Part->Gather);
  Part->Scatter = {};
  DeriveScatter(Layout, Part->HighOrder, &Part->Scatter);
  if (!Part->HighOrder) {
    DeriveMerged(&Part->Scatter);
  }
}

}  // namespace address_decode
