// The constant tables of the address map: which DIMM-address bit feeds which DRAM coordinate in
// each map configuration (DramBitMapTable), the XOR partners enhanced interleaving applies
// (DramHashTable), the per-configuration plans derived from them when the driver is built, and
// the driver's own primitive table.
#include "driver/address_translation/address_translation_internal.h"

// Defined from the table the cores see whole, so that a call handed this one resolves every
// primitive at compile time.
constexpr DecodeServices kDecodeServices = address_decode::kInlineDecodeServices;

constexpr UINT8 DramBitMapTable[kMapConfigurationCount][kBitMapRowSize] = {
    // No, Sel, Rank, BG1, BG0, B1, B0, row 16..0, column 10..0
    {0,  0,  0,  0,  15, 14, 13, 0,  31, 30, 29, 28, 27, 26, 25, 24, 23, 22,
     21, 20, 19, 18, 17, 16, 0,  12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {1,  16, 0,  0,  15, 14, 13, 0,  32, 31, 30, 29, 28, 27, 26, 25, 24, 23,
     22, 21, 20, 19, 18, 17, 0,  12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {2,  0,  15, 0,  16, 14, 13, 0,  32, 31, 30, 29, 28, 27, 26, 25, 24, 23,
     22, 21, 20, 19, 18, 17, 0,  12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {3,  17, 15, 0,  16, 14, 13, 0,  33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
     23, 22, 21, 20, 19, 18, 0,  12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {4,  16, 17, 0,  15, 14, 13, 0,  33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
     23, 22, 21, 20, 19, 18, 0,  12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {5,  16, 0,  0,  15, 14, 13, 0,  32, 31, 30, 29, 28, 27, 26, 25, 24, 23,
     22, 21, 20, 19, 18, 17, 0,  12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {6,  0,  0,  0,  16, 15, 14, 0,  32, 31, 30, 29, 28, 27, 26, 25, 24, 23,
     22, 21, 20, 19, 18, 17, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {7,  17, 0,  0,  16, 15, 14, 0,  33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
     23, 22, 21, 20, 19, 18, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {8,  0,  16, 0,  17, 15, 14, 0,  33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
     23, 22, 21, 20, 19, 18, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {9,  18, 16, 0,  17, 15, 14, 0,  34, 33, 32, 31, 30, 29, 28, 27, 26, 25,
     24, 23, 22, 21, 20, 19, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {10, 17, 18, 0,  16, 15, 14, 0,  34, 33, 32, 31, 30, 29, 28, 27, 26, 25,
     24, 23, 22, 21, 20, 19, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {11, 17, 0,  0,  16, 15, 14, 0,  33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
     23, 22, 21, 20, 19, 18, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {12, 16, 0,  0,  17, 15, 14, 0,  33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
     23, 22, 21, 20, 19, 18, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {13, 16, 0,  0,  15, 14, 13, 0,  32, 31, 30, 29, 28, 27, 26, 25, 24, 23,
     22, 21, 20, 19, 18, 17, 0,  12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {14, 17, 16, 0,  18, 15, 14, 0,  34, 33, 32, 31, 30, 29, 28, 27, 26, 25,
     24, 23, 22, 21, 20, 19, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {15, 17, 16, 0,  15, 14, 13, 0,  33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
     23, 22, 21, 20, 19, 18, 0,  12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {16, 16, 0,  0,  17, 15, 14, 0,  33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
     23, 22, 21, 20, 19, 18, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {17, 16, 17, 0,  15, 14, 13, 0,  33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
     23, 22, 21, 20, 19, 18, 0,  12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {18, 16, 17, 0,  18, 15, 14, 0,  34, 33, 32, 31, 30, 29, 28, 27, 26, 25,
     24, 23, 22, 21, 20, 19, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {19, 16, 0,  0,  15, 14, 13, 0,  32, 31, 30, 29, 28, 27, 26, 25, 24, 23,
     22, 21, 20, 19, 18, 17, 0,  12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {20, 0,  0,  14, 6,  16, 15, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23,
     22, 21, 20, 19, 18, 17, 0,  13, 12, 11, 10, 9,  8,  7,  5,  4,  3},
    {21, 17, 0,  14, 6,  16, 15, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
     23, 22, 21, 20, 19, 18, 0,  13, 12, 11, 10, 9,  8,  7,  5,  4,  3},
    {22, 0,  15, 14, 6,  17, 16, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
     23, 22, 21, 20, 19, 18, 0,  13, 12, 11, 10, 9,  8,  7,  5,  4,  3},
    {23, 17, 15, 14, 6,  18, 16, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25,
     24, 23, 22, 21, 20, 19, 0,  13, 12, 11, 10, 9,  8,  7,  5,  4,  3},
    {24, 17, 15, 14, 6,  18, 16, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25,
     24, 23, 22, 21, 20, 19, 0,  13, 12, 11, 10, 9,  8,  7,  5,  4,  3},
    {25, 17, 0,  14, 6,  16, 15, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
     23, 22, 21, 20, 19, 18, 0,  13, 12, 11, 10, 9,  8,  7,  5,  4,  3},
    {26, 0,  0,  0,  6,  15, 14, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22,
     21, 20, 19, 18, 17, 16, 0,  13, 12, 11, 10, 9,  8,  7,  5,  4,  3},
    {27, 16, 0,  0,  6,  15, 14, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23,
     22, 21, 20, 19, 18, 17, 0,  13, 12, 11, 10, 9,  8,  7,  5,  4,  3},
    {28, 0,  14, 0,  6,  16, 15, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23,
     22, 21, 20, 19, 18, 17, 0,  13, 12, 11, 10, 9,  8,  7,  5,  4,  3},
    {29, 16, 14, 0,  6,  17, 15, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
     23, 22, 21, 20, 19, 18, 0,  13, 12, 11, 10, 9,  8,  7,  5,  4,  3},
    {30, 16, 14, 0,  6,  17, 15, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
     23, 22, 21, 20, 19, 18, 0,  13, 12, 11, 10, 9,  8,  7,  5,  4,  3},
    {31, 16, 0,  0,  6,  15, 14, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23,
     22, 21, 20, 19, 18, 17, 0,  13, 12, 11, 10, 9,  8,  7,  5,  4,  3},
    {32, 17, 0,  14, 6,  16, 15, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
     23, 22, 21, 20, 19, 18, 0,  13, 12, 11, 10, 9,  8,  7,  5,  4,  3},
    {33, 17, 0,  0,  6,  15, 14, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23,
     22, 21, 20, 19, 18, 16, 0,  13, 12, 11, 10, 9,  8,  7,  5,  4,  3},
    {34, 17, 15, 14, 6,  18, 16, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25,
     24, 23, 22, 21, 20, 19, 0,  13, 12, 11, 10, 9,  8,  7,  5,  4,  3},
    {35, 17, 14, 0,  6,  16, 15, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
     23, 22, 21, 20, 19, 18, 0,  13, 12, 11, 10, 9,  8,  7,  5,  4,  3},
    {36, 17, 15, 14, 6,  18, 16, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25,
     24, 23, 22, 21, 20, 19, 0,  13, 12, 11, 10, 9,  8,  7,  5,  4,  3},
    {37, 17, 0,  0,  6,  15, 14, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23,
     22, 21, 20, 19, 18, 16, 0,  13, 12, 11, 10, 9,  8,  7,  5,  4,  3},
    {38, 17, 14, 0,  6,  16, 15, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
     23, 22, 21, 20, 19, 18, 0,  13, 12, 11, 10, 9,  8,  7,  5,  4,  3},
    {39, 17, 0,  14, 6,  16, 15, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
     23, 22, 21, 20, 19, 18, 0,  13, 12, 11, 10, 9,  8,  7,  5,  4,  3},
    {40, 0,  0,  14, 6,  16, 15, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23,
     22, 21, 20, 19, 18, 17, 0,  13, 12, 11, 10, 9,  8,  7,  5,  4,  3},
    {41, 0,  0,  0,  6,  15, 14, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22,
     21, 20, 19, 18, 17, 16, 0,  13, 12, 11, 10, 9,  8,  7,  5,  4,  3},
    {42, 0,  0,  0,  15, 14, 13, 0,  31, 30, 29, 28, 27, 26, 25, 24, 23, 22,
     21, 20, 19, 18, 17, 16, 0,  12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {43, 0,  0,  0,  16, 15, 14, 0,  32, 31, 30, 29, 28, 27, 26, 25, 24, 23,
     22, 21, 20, 19, 18, 17, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {44, 0,  0,  0,  15, 14, 13, 0,  0,  30, 29, 28, 27, 26, 25, 24, 23, 22,
     21, 20, 19, 18, 17, 16, 0,  12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {45, 0,  15, 0,  16, 14, 13, 0,  0,  31, 30, 29, 28, 27, 26, 25, 24, 23,
     22, 21, 20, 19, 18, 17, 0,  12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {46, 0,  0,  0,  16, 15, 14, 0,  0,  31, 30, 29, 28, 27, 26, 25, 24, 23,
     22, 21, 20, 19, 18, 17, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {47, 0,  16, 0,  17, 15, 14, 0,  0,  32, 31, 30, 29, 28, 27, 26, 25, 24,
     23, 22, 21, 20, 19, 18, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {48, 0,  0,  0,  15, 14, 13, 0,  0,  30, 29, 28, 27, 26, 25, 24, 23, 22,
     21, 20, 19, 18, 17, 16, 0,  12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
    {49, 0,  0,  0,  16, 15, 14, 0,  0,  31, 30, 29, 28, 27, 26, 25, 24, 23,
     22, 21, 20, 19, 18, 17, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3},
};

constexpr UINT8 DramHashTable[kMapConfigurationCount][kHashRowSize] = {
    // No, Sel, Rank, BG1, BG0, B1, B0, column 10
    {0, 0, 0, 0, 18, 17, 16, 0},     {1, 20, 0, 0, 19, 18, 17, 0},
    {2, 0, 19, 0, 20, 18, 17, 0},    {3, 22, 20, 0, 21, 19, 18, 0},
    {4, 21, 22, 0, 20, 19, 18, 0},   {5, 21, 0, 0, 20, 19, 18, 0},
    {6, 0, 0, 0, 19, 18, 17, 0},     {7, 21, 0, 0, 20, 19, 18, 0},
    {8, 0, 20, 0, 21, 19, 18, 0},    {9, 23, 21, 0, 22, 20, 19, 0},
    {10, 22, 23, 0, 21, 20, 19, 0},  {11, 22, 0, 0, 21, 20, 19, 0},
    {12, 21, 0, 0, 22, 20, 19, 18},  {13, 21, 0, 0, 20, 19, 18, 0},
    {14, 22, 21, 0, 23, 20, 19, 18}, {15, 22, 21, 0, 20, 19, 18, 0},
    {16, 21, 0, 0, 22, 20, 19, 18},  {17, 21, 22, 0, 20, 19, 18, 0},
    {18, 21, 22, 0, 23, 20, 19, 18}, {19, 21, 0, 0, 20, 19, 18, 0},
    {20, 0, 0, 17, 13, 19, 18, 0},   {21, 21, 0, 18, 13, 20, 19, 0},
    {22, 0, 19, 18, 13, 21, 20, 0},  {23, 22, 20, 19, 13, 23, 21, 0},
    {24, 22, 20, 19, 13, 23, 21, 0}, {25, 22, 0, 19, 13, 21, 20, 0},
    {26, 0, 0, 0, 13, 17, 16, 0},    {27, 19, 0, 0, 13, 18, 17, 0},
    {28, 0, 17, 0, 13, 19, 18, 0},   {29, 20, 18, 0, 13, 21, 19, 0},
    {30, 20, 18, 0, 13, 21, 19, 0},  {31, 20, 0, 0, 13, 19, 18, 0},
    {32, 19, 0, 17, 13, 0, 18, 0},   {33, 19, 0, 0, 13, 18, 17, 0},
    {34, 21, 19, 18, 13, 22, 20, 0}, {35, 21, 18, 0, 13, 20, 19, 0},
    {36, 21, 20, 19, 13, 22, 0, 0},  {37, 21, 0, 0, 13, 20, 19, 0},
    {38, 21, 18, 0, 13, 20, 19, 0},  {39, 21, 0, 18, 13, 20, 19, 0},
    {40, 0, 0, 17, 13, 19, 18, 0},   {41, 0, 0, 0, 13, 18, 17, 0},
    {42, 0, 0, 0, 18, 17, 16, 0},    {43, 0, 0, 0, 19, 18, 17, 0},
    {44, 0, 0, 0, 18, 17, 16, 0},    {45, 0, 19, 0, 20, 18, 17, 0},
    {46, 0, 0, 0, 19, 18, 17, 0},    {47, 0, 20, 0, 21, 19, 18, 0},
    {48, 0, 0, 0, 18, 17, 16, 0},    {49, 0, 0, 0, 19, 18, 17, 0},
};

namespace address_decode {

namespace {

// Positions of field bit j at Row[First + Count - 1 - j]; 0 = bit absent.
constexpr FieldPlan MakeFieldPlan(const UINT8 (&Row)[kBitMapRowSize], UINT32 First, UINT32 Count,
                                  UINT32 LowestPosition) {
  FieldPlan Plan = {};
  UINT32 FieldIndex = 0;
  while (FieldIndex < Count) {
    UINT32 Position = Row[First + Count - 1 - FieldIndex];
    UINT32 Length = 1;
    if (Position == 0) {
      ++FieldIndex;
      continue;
    }
    while (FieldIndex + Length < Count &&
           Row[First + Count - 1 - FieldIndex - Length] == Position + Length) {
      ++Length;
    }
    const UINT32 Next = FieldIndex + Length;
    UINT32 FieldPosition = FieldIndex;
    if (Position < LowestPosition) {
      const UINT32 Skip = Length < LowestPosition - Position ? Length : LowestPosition - Position;
      FieldPosition += Skip;
      Position += Skip;
      Length -= Skip;
    }
    if (Length != 0) {
      if (Plan.RunCount == kMaxFieldRuns) {
        Plan.RunCount = kMaxFieldRuns + 1;
        return Plan;
      }
      Plan.Runs[Plan.RunCount] = {static_cast<UINT8>(Position), static_cast<UINT8>(FieldPosition),
                                  static_cast<UINT8>(Length)};
      ++Plan.RunCount;
    }
    FieldIndex = Next;
  }
  return Plan;
}

constexpr UINT8 CountRowBits(const UINT8 (&Row)[kBitMapRowSize]) {
  UINT8 Count = 0;
  for (UINT32 Byte = kBitMapRow16; Byte <= kBitMapRow0; ++Byte) {
    Count = static_cast<UINT8>(Count + (Row[Byte] != 0 ? 1 : 0));
  }
  return Count;
}

constexpr ConfigurationPlan MakeConfigurationPlan(const UINT8 (&Row)[kBitMapRowSize]) {
  ConfigurationPlan Plan = {};
  Plan.Row = MakeFieldPlan(Row, kBitMapRow16, kRowBitCount, 0);
  Plan.Column = MakeFieldPlan(Row, kBitMapColumn10 + 1, kColumnBitCount - 1, 0);
  Plan.RowInLine = MakeFieldPlan(Row, kBitMapRow16, kRowBitCount, kLineShift);
  Plan.ColumnInLine = MakeFieldPlan(Row, kBitMapColumn10 + 1, kColumnBitCount - 1, kLineShift);
  Plan.RowBits = CountRowBits(Row);
  Plan.CoordinateBits = PresentCoordinateBits(Row);
  return Plan;
}

// Every plan, for the checks below when the driver is built; the image carries no table of them.
constexpr ConfigurationPlans MakeConfigurationPlans() {
  ConfigurationPlans Table = {};
  for (UINT32 Configuration = 0; Configuration < kMapConfigurationCount; ++Configuration) {
    Table.Plans[Configuration] = MakeConfigurationPlan(DramBitMapTable[Configuration]);
  }
  return Table;
}

constexpr ConfigurationPlans kConfigurationPlans = MakeConfigurationPlans();

constexpr BOOLEAN EveryPlanFits() {
  for (UINT32 Configuration = 0; Configuration < kMapConfigurationCount; ++Configuration) {
    const ConfigurationPlan& Plan = kConfigurationPlans.Plans[Configuration];
    if (Plan.Row.RunCount > kMaxFieldRuns || Plan.Column.RunCount > kMaxFieldRuns ||
        Plan.RowInLine.RunCount > kMaxFieldRuns || Plan.ColumnInLine.RunCount > kMaxFieldRuns) {
      return FALSE;
    }
  }
  return TRUE;
}
static_assert(EveryPlanFits(), "every row and column field is at most three runs");

// Every configuration of a memory type (DDR3 0-19, 42, 43; DDR4 20-41; the low-power types
// 44-49) has the same row bits (DDR4 17, DDR3 16, the low-power types 15), so whether a DIMM's
// rows fit the row field does not depend on where in the channel an address falls.
constexpr BOOLEAN RowBitsAgreeWithinEachType() {
  for (UINT32 Configuration = 0; Configuration < kMapConfigurationCount; ++Configuration) {
    UINT32 SameType = kDdr3WithoutRankInterleave;
    if (Configuration >= kFirstDdr4Configuration && Configuration <= kLastDdr4Configuration) {
      SameType = kDdr4WithoutRankInterleave;
    } else if (Configuration >= kFirstLowPowerConfiguration) {
      SameType = kLowPowerWithoutRankInterleave;
    }
    if (kConfigurationPlans.Plans[Configuration].RowBits !=
        kConfigurationPlans.Plans[SameType].RowBits) {
      return FALSE;
    }
  }
  return TRUE;
}
static_assert(RowBitsAgreeWithinEachType(), "one row field per memory type");
static_assert(kConfigurationPlans.Plans[kDdr4WithoutRankInterleave].RowBits == kDdr4RowBits &&
                  kConfigurationPlans.Plans[kDdr3WithoutRankInterleave].RowBits == kDdr3RowBits &&
                  kConfigurationPlans.Plans[kLowPowerWithoutRankInterleave].RowBits ==
                      kLowPowerRowBits,
              "the row bits of each memory type");

// The reverse direction places a configuration's row and column bits 9:0 first, then its
// DIMM-select, rank, bank, bank-group and column-10 bits, each XORed with its partner as the line
// holds it so far (a row or column bit, the DIMM-select bit, or one placed before it). It places
// them all at once and then corrects the bits whose partner was placed before them; that gives
// the same line where those bits lie on distinct positions, none on a row or column bit, and all
// of them and the partners below the lowest top rank bit (that of a 2 GB DIMM, 30) a DIMM
// without rank interleaving uses.
constexpr UINT32 kLowestTopRankPosition = 30;

constexpr BOOLEAN IsRowOrColumnBit(const UINT8 (&Bits)[kBitMapRowSize], UINT32 Position) {
  for (UINT32 Byte = kBitMapRow16; Byte <= kBitMapColumn0; ++Byte) {
    if (Byte != kBitMapColumn10 && Bits[Byte] == Position) {
      return TRUE;
    }
  }
  return FALSE;
}

constexpr BOOLEAN PlacesApart(const UINT8 (&Bits)[kBitMapRowSize],
                              const UINT8 (&Hash)[kHashRowSize]) {
  const UINT8 Placed[] = {Bits[kBitMapDimmSelect], Bits[kBitMapRank],  Bits[kBitMapBankGroup1],
                          Bits[kBitMapBankGroup0], Bits[kBitMapBank1], Bits[kBitMapBank0],
                          Bits[kBitMapColumn10]};
  for (UINT32 Index = 0; Index < sizeof(Placed); ++Index) {
    if (Placed[Index] >= kLowestTopRankPosition ||
        (Placed[Index] != 0 && IsRowOrColumnBit(Bits, Placed[Index]))) {
      return FALSE;
    }
    for (UINT32 Other = Index + 1; Other < sizeof(Placed); ++Other) {
      if (Placed[Index] != 0 && Placed[Index] == Placed[Other]) {
        return FALSE;
      }
    }
  }
  for (UINT32 Entry = kHashDimmSelect; Entry < kHashRowSize; ++Entry) {
    if (Hash[Entry] >= kLowestTopRankPosition) {
      return FALSE;
    }
  }
  return TRUE;
}

constexpr BOOLEAN EveryConfigurationPlacesApart() {
  for (UINT32 Configuration = 0; Configuration < kMapConfigurationCount; ++Configuration) {
    if (!PlacesApart(DramBitMapTable[Configuration], DramHashTable[Configuration])) {
      return FALSE;
    }
  }
  return TRUE;
}
static_assert(EveryConfigurationPlacesApart(),
              "the reverse direction places the bits beside the row and columns at once");

}  // namespace

}  // namespace address_decode
