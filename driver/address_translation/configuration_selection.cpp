// The choice of map configuration for a channel's DIMM population: the selection tables, and
// the public forms of the selector, the refiner and the channel geometry they read.
#include "driver/address_translation/decode_state.h"

namespace address_decode {

// DDR3 with rank interleaving and no high-density x8 DIMM.
constexpr SelectionRow kDdr3Normal[] = {
    // DIMMs ranks DIMM L dual  alternating  elsewhere
    {1, 2, kAnyRank, 2, 2}, {2, 2, kAnyRank, 1, 0}, {2, 3, 1, 4, 2},
    {2, 3, 0, 4, 0},        {2, 4, kAnyRank, 3, 2},
    // one single-rank DIMM: configuration 0, the single-rank DDR3 configuration
};

// DDR3 with rank interleaving where every DIMM of the channel is high-density x8.
constexpr SelectionRow kDdr3AllHighDensity[] = {
    // DIMMs ranks DIMM L dual  alternating  elsewhere
    {1, 1, kAnyRank, 6, 6}, {1, 2, kAnyRank, 8, 8}, {2, 2, kAnyRank, 7, 6},
    {2, 3, 1, 10, 8},       {2, 3, 0, 10, 6},       {2, 4, kAnyRank, 9, 8},
};

// DDR3 with rank interleaving, one high-density x8 DIMM beside another kind; DIMM L is the
// high-density x8 one.
constexpr SelectionRow kDdr3MixedHighDensityL[] = {
    // DIMMs      ranks DIMM L dual  alternating  elsewhere
    {kAnyCount, 2, kAnyRank, 12, 6},
    {kAnyCount, 3, 1, 18, 8},
    {kAnyCount, 3, 0, 16, 6},
    {kAnyCount, 4, kAnyRank, 14, 8},
};

// The same with DIMM S the high-density x8 one.
constexpr SelectionRow kDdr3MixedHighDensityS[] = {
    // DIMMs      ranks DIMM L dual  alternating  elsewhere
    {kAnyCount, 2, kAnyRank, 12, 6},
    {kAnyCount, 3, 1, 16, 2},
    {kAnyCount, 3, 0, 16, 16},
    {kAnyCount, 4, kAnyRank, 14, 8},
};

// DDR4 with rank interleaving, every DIMM x8.
constexpr SelectionRow kDdr4X8[] = {
    // DIMMs ranks DIMM L dual  alternating  elsewhere
    {1, 1, kAnyRank, 20, 20}, {1, 2, kAnyRank, 22, 22}, {2, 2, kAnyRank, 21, 20},
    {2, 3, 1, 24, 22},        {2, 3, 0, 24, 20},        {2, 4, kAnyRank, 23, 22},
};

// DDR4 with rank interleaving, every DIMM of one width other than x8.
constexpr SelectionRow kDdr4Wide[] = {
    // DIMMs ranks DIMM L dual  alternating  elsewhere
    {1, 1, kAnyRank, 26, 26}, {1, 2, kAnyRank, 28, 28}, {2, 2, kAnyRank, 27, 26},
    {2, 3, 1, 30, 28},        {2, 3, 0, 30, 26},        {2, 4, kAnyRank, 29, 28},
};

// DDR4 with rank interleaving and two DIMMs of different widths, by DIMM L's width.
constexpr SelectionRow kDdr4MixedX8L[] = {
    // DIMMs      ranks DIMM L dual  alternating  elsewhere
    {kAnyCount, 2, kAnyRank, 32, 20},
    {kAnyCount, 3, 1, 36, 22},
    {kAnyCount, 3, 0, 38, 20},
    {kAnyCount, 4, kAnyRank, 34, 22},
};
constexpr SelectionRow kDdr4MixedX16L[] = {
    {kAnyCount, 2, kAnyRank, 32, 26},
    {kAnyCount, 3, 1, 38, 28},
    {kAnyCount, 3, 0, 36, 26},
    {kAnyCount, 4, kAnyRank, 34, 28},
};
constexpr SelectionRow kDdr4MixedOtherL[] = {
    {kAnyCount, 2, kAnyRank, 32, 26},
    {kAnyCount, 3, 1, 36, 22},
    {kAnyCount, 3, 0, 38, 20},
    {kAnyCount, 4, kAnyRank, 34, 28},
};

// The low-power types with rank interleaving; the DIMM count and the region play no part.
constexpr SelectionRow kLowPowerX16[] = {
    {kAnyCount, 1, kAnyRank, 46, 46},
    {kAnyCount, 2, kAnyRank, 47, 47},
};
constexpr SelectionRow kLowPowerX32[] = {
    {kAnyCount, 1, kAnyRank, 44, 44},
    {kAnyCount, 2, kAnyRank, 45, 45},
};

namespace {

RemapWindow DeriveWindow(const MemoryMap& Map) {
  RemapWindow Window = {~static_cast<UINT64>(0), ~static_cast<UINT64>(0), 0, 0};
  if (Map.RemapActive) {
    Window.Base = Map.RemapBase;
    Window.HoleBase = Map.Tolud;
    Window.Span = Map.RemapLimit - Map.RemapBase;
    Window.Shift = Map.Tolud - Map.RemapBase;
  }
  return Window;
}

ChannelSelection DeriveSelection(const AddressDecodeRegisters& Registers, const MemoryMap& Map) {
  const UINT32 Inter = Registers.InterChannelDecode;
  ChannelSelection Selection;
  Selection.TomLines = Map.Tom >> kLineShift;
  Selection.ChannelSLines =
      static_cast<UINT64>(RegisterField(Inter, kInterChannelDecodeChannelSSize,
                                        kInterChannelDecodeChannelSSizeShift))
      << kLinesPerGbShift;
  Selection.StackedBoundaryLines = (static_cast<UINT64>(1) << kLinesPerGbShift)
                                   << RegisterField(Inter, kInterChannelDecodeStackedBoundary,
                                                    kInterChannelDecodeStackedBoundaryShift);
  Selection.Stacked = RegisterFlag(Inter, kInterChannelDecodeStackedMode);
  Selection.StackedSwap = RegisterFlag(Inter, kInterChannelDecodeStackedSwap);
  Selection.Hash = RegisterFlag(Registers.ChannelHash, kChannelHashEnable);
  Selection.HashLsb = RegisterField(Registers.ChannelHash, kChannelHashLsb, kChannelHashLsbShift);
  Selection.HashMask =
      RegisterField(Registers.ChannelHash, kChannelHashMask, kChannelHashMaskShift);
  Selection.ChannelLMap = RegisterFlag(Inter, kInterChannelDecodeChannelLMap) ? 1 : 0;
  return Selection;
}

// Removed: the DIMM-select bit a high-order layout takes out first (the first choice's, in the
// region where the DIMMs alternate; 0 elsewhere).
VOID DerivePart(const DecodeServices* Services, UINT32 DdrType, UINT8 Choice,
                const ChannelControls& Controls, const SelectedDimm& Dimm, BOOLEAN RowsFit,
                UINT32 Removed, PartDecode* Part) {
  Part->Configuration = RefineFor(Choice, Dimm);
  Part->SelectPosition = DramBitMapTable[Part->Configuration][kBitMapDimmSelect];
  LoadRows(Services, Part->Configuration, Controls.EnhancedInterleave, &Part->Rows);
  DerivePartRuns(DdrType, Controls, Dimm, RowsFit, Removed, Part);
}

VOID DeriveChannel(const DecodeServices* Services, UINT32 DdrType, UINT32 Intra, UINT32 DimmDecode,
                   ChannelDecode* Channel) {
  Channel->Geometry = DeriveGeometry(DimmDecode);
  Channel->Controls = ReadControls(Intra);
  const ChannelControls& Controls = Channel->Controls;
  const UINT8 First = SelectFor(DdrType, Channel->Geometry, Controls.RankInterleave, TRUE);
  const UINT8 Second = SelectFor(DdrType, Channel->Geometry, Controls.RankInterleave, FALSE);
  Channel->SelectPosition = Controls.RankInterleave ? DramBitMapTable[First][kBitMapDimmSelect] : 0;
  Channel->SelectPartner = Controls.RankInterleave && Controls.EnhancedInterleave
                               ? DramHashTable[First][kHashDimmSelect]
                               : 0;
  for (UINT32 Logical = 0; Logical < 2; ++Logical) {
    const SelectedDimm Dimm = DimmOf(Channel->Geometry, Logical);
    const BOOLEAN RowsFit = RowsFitRowField(DdrType, Dimm);
    Channel->Limits[Logical] = DeriveDimmLimits(DdrType, Controls, Dimm, RowsFit);
    DerivePart(Services, DdrType, First, Controls, Dimm, RowsFit, Channel->SelectPosition,
               &Channel->First[Logical]);
    DerivePart(Services, DdrType, Second, Controls, Dimm, RowsFit, 0, &Channel->Second[Logical]);
  }
}

}  // namespace

VOID DeriveDecodeState(const DecodeServices* Services, const AddressDecodeRegisters& Registers,
                       DecodeState* State) {
  State->Map = MaskMemoryMap(Services, Registers);
  State->Window = DeriveWindow(State->Map);
  State->DdrType = RegisterField(Registers.InterChannelDecode, kInterChannelDecodeDdrType, 0);
  State->Selection = DeriveSelection(Registers, State->Map);
  for (UINT32 Channel = 0; Channel < 2; ++Channel) {
    ChannelDecode* Decode = &State->Channels[Channel];
    DeriveChannel(Services, State->DdrType, Registers.IntraChannelDecode[Channel],
                  Registers.DimmDecode[Channel], Decode);
    // Each part knows the slot it reports, so a translation need not work it out.
    for (UINT32 Logical = 0; Logical < 2; ++Logical) {
      const UINT64 Slot = SlotKey(Channel, Logical ^ Decode->Controls.DimmLMap);
      Decode->First[Logical].Slot = Slot;
      Decode->Second[Logical].Slot = Slot;
    }
  }
}

const DecodeState& RefreshDecodeCache(const DecodeServices* Services, const DecodeServices* Key,
                                      const AddressDecodeRegisters& Registers) {
  DecodeCache& Cache = gAddressTranslation.Cache;
  Cache.Services = nullptr;
  DeriveDecodeState(Services, Registers, &Cache.State);
  Cache.Registers = Registers;
  Cache.Services = Key;
  return Cache.State;
}

}  // namespace address_decode

using namespace address_decode;

ChannelGeometry DeriveChannelGeometry(UINT32 IntraChannelDecode, UINT32 DimmDecode) {
  (void)IntraChannelDecode;  // the geometry depends on the population only
  return DeriveGeometry(DimmDecode);
}

UINT8 SelectMapConfiguration(UINT16 DdrType, UINT16 DimmCount, UINT16 RankCount,
                             BOOLEAN DimmLDualRank, UINT16 HighDensityX8Count,
                             BOOLEAN DimmLHighDensity, UINT16 DimmLWidthBits, BOOLEAN SameWidth,
                             BOOLEAN RankInterleave, BOOLEAN Interleaved) {
  return SelectConfiguration(DdrType, DimmCount, RankCount, DimmLDualRank, HighDensityX8Count,
                             DimmLHighDensity, DimmLWidthBits, SameWidth, RankInterleave,
                             Interleaved);
}

UINT8 RefineMapConfiguration(UINT8 Configuration, BOOLEAN DualRank, BOOLEAN HighDensity,
                             UINT16 WidthBits) {
  return RefineConfiguration(Configuration, DualRank, HighDensity, WidthBits);
}

UINT32 DimmRowCount(UINT32 DdrType, UINT32 DimmLines, BOOLEAN DualRank, BOOLEAN HighDensity,
                    UINT16 WidthBits) {
  const SelectedDimm Dimm = {DimmLines, DualRank, HighDensity, WidthBits};
  return RowsPerRank(DdrType, Dimm);
}

UINT32 RowFieldRowCount(UINT32 DdrType) {
  return RowFieldRows(DdrType);
}
