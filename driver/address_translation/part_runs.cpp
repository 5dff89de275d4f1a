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

// Adds one bit, From of the source to To of the target, as a run of its own.
template <UINT32 Capacity>
VOID AddSingleBit(RunList<Capacity>* List, UINT32 From, UINT32 To) {
  if (List->Count < Capacity) {  // the capacities hold every layout (decode_state.h)
    List->Runs[List->Count].Word = static_cast<UINT64>(1) << From |
                                   static_cast<UINT64>(RotationOf(From, To)) << kRunRotateShift;
    ++List->Count;
  }
}

// The same, joining the run that moves its bits by the same distance (so no more runs than
// stretches of consecutive bits), unless that run already takes the source bit.
template <UINT32 Capacity>
VOID AddBit(RunList<Capacity>* List, UINT32 From, UINT32 To) {
  const UINT64 Source = static_cast<UINT64>(1) << From;
  for (UINT32 Index = 0; Index < List->Count; ++Index) {
    BitRun& Run = List->Runs[Index];
    if (RunRotation(Run) == RotationOf(From, To) && (RunSources(Run) & Source) == 0) {
      Run.Word |= Source;
      return;
    }
  }
  AddSingleBit(List, From, To);
}

// A coordinate bit at Position (0: none) of the DIMM's own address, XORed with the bit at Partner
// (0: none), into bit To of the packed coordinates. Removed is the DIMM-select bit taken out of
// the DIMM address to form the DIMM's own (0: none): the bits from there up sit one higher.
struct GatherBuilder {
  RunList<kGatherRunCapacity> Runs;  // a bit and its partner XORed into one target
  UINT32 Removed;

  UINT32 InDimmAddress(UINT32 Position) const {
    return Removed != 0 && Position >= Removed ? Position + 1 : Position;
  }
  VOID Add(UINT32 Position, UINT32 Partner, UINT32 To) {
    if (Position == 0) {
      return;
    }
    AddBit(&Runs, InDimmAddress(Position), To);
    if (Partner != 0) {
      AddBit(&Runs, InDimmAddress(Partner), To);
    }
  }
};

// Column bits 9:0 from the configuration, bit 10 with its partner: both layouts take the
// columns from the table.
VOID AddColumns(const ConfigurationRows& Rows, GatherBuilder* Builder) {
  for (UINT32 Bit = 0; Bit < kColumnBitCount - 1; ++Bit) {
    Builder->Add(Rows.Bits[kBitMapColumn0 - Bit], 0, kPackedColumnShift + Bit);
  }
  Builder->Add(Rows.Bits[kBitMapColumn10], Rows.Hash[kHashColumn10], kPackedColumnShift + 10);
}

// The table layout: every coordinate where the configuration puts it, the row cut to the DIMM's
// rows. False for a dual-rank DIMM without rank interleaving whose size has no top rank bit.
BOOLEAN AddTableLayout(UINT32 DdrType, const ChannelControls& Controls, const SelectedDimm& Dimm,
                       const ConfigurationRows& Rows, GatherBuilder* Builder) {
  const UINT8* Bits = Rows.Bits;
  const UINT8* Hash = Rows.Hash;
  AddColumns(Rows, Builder);
  Builder->Add(Bits[kBitMapBank0], Hash[kHashBank0], kPackedBankShift);
  Builder->Add(Bits[kBitMapBank1], Hash[kHashBank1], kPackedBankShift + 1);
  Builder->Add(Bits[kBitMapBankGroup0], Hash[kHashBankGroup0], kPackedBankGroupShift);
  Builder->Add(Bits[kBitMapBankGroup1], Hash[kHashBankGroup1], kPackedBankGroupShift + 1);
  if (Controls.RankInterleave) {
    Builder->Add(Bits[kBitMapRank], Hash[kHashRank], kPackedRankShift);
  } else if (Dimm.DualRank) {
    const UINT32 Top = TopRankPosition(Dimm.Lines);
    if (Top == 0) {
      return FALSE;
    }
    Builder->Add(Top, 0, kPackedRankShift);
  }
  const UINT32 Kept = RowMask(Dimm.Lines >> (RowBase(DdrType, Dimm) + (Dimm.DualRank ? 1 : 0)));
  for (UINT32 Bit = 0; Bit < kRowBitCount; ++Bit) {
    if ((Kept >> Bit & 1) != 0) {
      Builder->Add(Rows.Bits[kBitMapRow0 - Bit], 0, kPackedRowShift + Bit);
    }
  }
  return TRUE;
}

// The high-order rank layout: the rank one high bit, the bank and bank-group bits where the
// layout puts them, the row from the layout's start skipping the rank bit (32 bits of the DIMM's
// address read from there, then cut to the DIMM's rows), the columns from the configuration.
VOID AddHighOrder(UINT32 DdrType, const ChannelControls& Controls, const SelectedDimm& Dimm,
                  const ConfigurationRows& Rows, GatherBuilder* Builder) {
  const HighOrderLayout& Layout = HighOrderLayoutFor(DdrType, Dimm, Rows);
  const BOOLEAN Xor = Controls.EnhancedInterleave;
  const UINT32 RankPosition = kHighOrderRankBase + Controls.HighOrderRankPosition;
  AddColumns(Rows, Builder);
  Builder->Add(Layout.Bank0, Xor ? Layout.Bank0Partner : 0, kPackedBankShift);
  Builder->Add(Layout.Bank1, Xor ? Layout.Bank1Partner : 0, kPackedBankShift + 1);
  Builder->Add(Layout.BankGroup0, Xor ? Layout.BankGroup0Partner : 0, kPackedBankGroupShift);
  Builder->Add(Layout.BankGroup1, Xor ? Layout.BankGroup1Partner : 0, kPackedBankGroupShift + 1);
  Builder->Add(RankPosition, 0, kPackedRankShift);
  const UINT32 Kept = RowMask(Dimm.Lines >> (Layout.RowStart - kLineShift));
  const UINT32 Skipped = RankPosition - Layout.RowStart;
  for (UINT32 Bit = 0; Bit < 32; ++Bit) {
    const UINT32 Read = Bit < Skipped ? Bit : Bit + 1;
    if ((Kept >> Bit & 1) != 0 && Read < 32) {
      Builder->Add(Layout.RowStart + Read, 0, kPackedRowShift + Bit);
    }
  }
}

VOID DeriveGather(UINT32 DdrType, const ChannelControls& Controls, const SelectedDimm& Dimm,
                  BOOLEAN RowsFit, UINT32 Removed, PartDecode* Part) {
  GatherBuilder Builder = {};
  Builder.Removed = Part->HighOrder ? Removed : 0;
  BOOLEAN Places = RowsFit;
  if (Part->HighOrder) {
    AddHighOrder(DdrType, Controls, Dimm, Part->Rows, &Builder);
  } else if (!AddTableLayout(DdrType, Controls, Dimm, Part->Rows, &Builder)) {
    Places = FALSE;
  }
  Part->Gather.Places = Places;
  Part->Gather.Runs = Builder.Runs;
}

// Whether line bit Position is one a run of List places.
template <UINT32 Capacity>
BOOLEAN Targets(const RunList<Capacity>& List, UINT32 Position) {
  for (UINT32 Index = 0; Index < List.Count; ++Index) {
    const BitRun Run = List.Runs[Index];
    if ((RunSources(Run) >> ((Position - RunRotation(Run)) & 63) & 1) != 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// A coordinate bit placed at DIMM-address bit Position into a line (nothing below the line's
// first bit), XORed with its partner as the line holds it when the bit is placed.
VOID AddPlacement(UINT32 From, UINT32 Position, UINT32 Partner, PartScatter* Scatter) {
  if (Position < kLineShift) {
    return;
  }
  if (Partner >= kLineShift && Targets(Scatter->Others, Partner - kLineShift)) {
    // Applied one bit at a time, so a bit corrected here can be the partner of a later one.
    AddSingleBit(&Scatter->Chained, Partner - kLineShift, Position - kLineShift);
  } else if (Partner >= kLineShift) {
    AddBit(&Scatter->Partners, Partner - kLineShift, Position - kLineShift);
  }
  AddBit(&Scatter->Others, From, Position - kLineShift);
}

// Columns 9:0 into a line: both layouts place them from the configuration.
VOID DeriveColumnScatter(const UINT8 (&Bits)[kBitMapRowSize], PartScatter* Scatter) {
  Scatter->CoordinateBits = PresentCoordinateBits(Bits);
  for (UINT32 Bit = 0; Bit < kColumnBitCount - 1; ++Bit) {
    const UINT32 Position = Bits[kBitMapColumn0 - Bit];
    if (Position >= kLineShift) {
      AddBit(&Scatter->RowColumn, kPackedColumnShift + Bit, Position - kLineShift);
    }
  }
}

// The rest of the high-order layout: the row from the layout's start, skipping the rank bit, the
// rank, bank and bank-group bits, and the partners of enhanced interleaving, placed last one at a
// time (column 10 is placed from the configuration's rows).
VOID DeriveHighOrderScatter(UINT32 DdrType, const ChannelControls& Controls,
                            const SelectedDimm& Dimm, PartDecode* Part) {
  const HighOrderLayout& Layout = HighOrderLayoutFor(DdrType, Dimm, Part->Rows);
  PartScatter& Scatter = Part->Scatter;
  const UINT32 RankPosition = kHighOrderRankBase + Controls.HighOrderRankPosition;
  const UINT32 Skipped = RankPosition - Layout.RowStart;
  for (UINT32 Bit = 0; Bit < 32; ++Bit) {
    const UINT32 Position = Layout.RowStart + (Bit < Skipped ? Bit : Bit + 1);
    AddBit(&Scatter.RowColumn, kPackedRowShift + Bit, Position - kLineShift);
  }
  const UINT8 Positions[] = {Layout.Bank0, Layout.Bank1, Layout.BankGroup0, Layout.BankGroup1};
  const UINT8 Partners[] = {Layout.Bank0Partner, Layout.Bank1Partner, Layout.BankGroup0Partner,
                            Layout.BankGroup1Partner};
  const UINT32 Packed[] = {kPackedBankShift, kPackedBankShift + 1, kPackedBankGroupShift,
                           kPackedBankGroupShift + 1};
  const UINT32 Present[] = {1u << kPlanBankShift, 2u << kPlanBankShift, 1u << kPlanBankGroupShift,
                            2u << kPlanBankGroupShift};
  // The rank always has its bit.
  AddPlacement(kPackedRankShift, RankPosition, 0, &Scatter);
  UINT32 CoordinateBits = 1u << kPlanRankShift;
  for (UINT32 Index = 0; Index < 4; ++Index) {
    AddPlacement(Packed[Index], Positions[Index], 0, &Scatter);
    CoordinateBits |= Positions[Index] != 0 ? Present[Index] : 0;
  }
  Scatter.CoordinateBits = static_cast<UINT8>(CoordinateBits);
  for (UINT32 Index = 0; Index < 4 && Controls.EnhancedInterleave; ++Index) {
    if (Positions[Index] != 0 && Partners[Index] != 0) {
      AddSingleBit(&Scatter.Chained, Partners[Index] - kLineShift, Positions[Index] - kLineShift);
    }
  }
}

// The rest of the table layout: the row, then every other coordinate bit with its partner.
VOID DeriveScatter(const ChannelControls& Controls, const SelectedDimm& Dimm, PartDecode* Part) {
  const UINT8* Bits = Part->Rows.Bits;
  const UINT8* Hash = Part->Rows.Hash;
  PartScatter& Scatter = Part->Scatter;
  for (UINT32 Bit = 0; Bit < kRowBitCount; ++Bit) {
    const UINT32 Position = Bits[kBitMapRow0 - Bit];
    if (Position >= kLineShift) {
      AddBit(&Scatter.RowColumn, kPackedRowShift + Bit, Position - kLineShift);
    }
  }
  AddPlacement(kPackedBankShift, Bits[kBitMapBank0], Hash[kHashBank0], &Scatter);
  AddPlacement(kPackedBankShift + 1, Bits[kBitMapBank1], Hash[kHashBank1], &Scatter);
  AddPlacement(kPackedBankGroupShift, Bits[kBitMapBankGroup0], Hash[kHashBankGroup0], &Scatter);
  AddPlacement(kPackedBankGroupShift + 1, Bits[kBitMapBankGroup1], Hash[kHashBankGroup1], &Scatter);
  if (Controls.RankInterleave) {
    AddPlacement(kPackedRankShift, Bits[kBitMapRank], Hash[kHashRank], &Scatter);
  } else if (Dimm.DualRank && TopRankPosition(Dimm.Lines) != 0) {
    // Without rank interleaving the rank is the DIMM's top line bit.
    AddPlacement(kPackedRankShift, TopRankPosition(Dimm.Lines), 0, &Scatter);
  }
  AddPlacement(kPackedColumnShift + 10, Bits[kBitMapColumn10], Hash[kHashColumn10], &Scatter);
}

}  // namespace

VOID DerivePartRuns(UINT32 DdrType, const ChannelControls& Controls, const SelectedDimm& Dimm,
                    BOOLEAN RowsFit, UINT32 Removed, PartDecode* Part) {
  Part->HighOrder = Dimm.DualRank && Controls.HighOrderRankInterleave;
  DeriveGather(DdrType, Controls, Dimm, RowsFit, Removed, Part);
  Part->Scatter = {};
  DeriveColumnScatter(Part->Rows.Bits, &Part->Scatter);
  if (Part->HighOrder) {
    DeriveHighOrderScatter(DdrType, Controls, Dimm, Part);
  } else {
    DeriveScatter(Controls, Dimm, Part);
  }
}

}  // namespace address_decode
