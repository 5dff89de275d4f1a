// The address-map model (the constant bit-map tables, the per-channel geometry, the choice of
// map configuration for a DIMM population) and the two translation cores built on it: system
// address -> DRAM coordinates and back. Every 64-bit shift, multiplication and division, every
// table-row copy and every clearing of a work area in the cores goes through the
// DecodeServices table the caller hands in.
#include "driver/address_translation/address_translation.h"

// Every step is inlined into the two entry points, so a call with the driver's own table has
// the primitives resolved at compile time. The firmware image leaves the choice to the
// compiler, which optimises it for size.
#if defined(SADXE_FIRMWARE_IMAGE)
#define DECODE_STEP inline
#else
#define DECODE_STEP inline __attribute__((always_inline))
#endif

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

namespace {

// The multi-bit fields of a configuration (row bits 16:0, column bits 9:0) as runs of
// consecutive DIMM-address positions, derived from DramBitMapTable when the driver is built, so
// that a core moves each run in one step instead of bit by bit.
constexpr UINT32 kMaxFieldRuns = 3;

struct FieldRun {
  UINT8 Position;  // DIMM-address bit of the run's lowest field bit
  UINT8 FirstBit;  // the field bit it holds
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
};

struct ConfigurationPlans {
  ConfigurationPlan Plans[kMapConfigurationCount];
};

// Positions of field bit j at Row[First + Count - 1 - j]; 0 = bit absent.
constexpr FieldPlan MakeFieldPlan(const UINT8 (&Row)[kBitMapRowSize], UINT32 First, UINT32 Count,
                                  UINT32 LowestPosition) {
  FieldPlan Plan = {};
  UINT32 j = 0;
  while (j < Count) {
    UINT32 Position = Row[First + Count - 1 - j];
    UINT32 Length = 1;
    if (Position == 0) {
      ++j;
      continue;
    }
    while (j + Length < Count && Row[First + Count - 1 - j - Length] == Position + Length) {
      ++Length;
    }
    const UINT32 Next = j + Length;
    UINT32 FirstBit = j;
    if (Position < LowestPosition) {
      const UINT32 Skip = Length < LowestPosition - Position ? Length : LowestPosition - Position;
      FirstBit += Skip;
      Position += Skip;
      Length -= Skip;
    }
    if (Length != 0) {
      if (Plan.RunCount == kMaxFieldRuns) {
        Plan.RunCount = kMaxFieldRuns + 1;
        return Plan;
      }
      Plan.Runs[Plan.RunCount] = {static_cast<UINT8>(Position), static_cast<UINT8>(FirstBit),
                                  static_cast<UINT8>(Length)};
      ++Plan.RunCount;
    }
    j = Next;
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

constexpr ConfigurationPlans MakeConfigurationPlans() {
  ConfigurationPlans Table = {};
  for (UINT32 n = 0; n < kMapConfigurationCount; ++n) {
    const UINT8(&Row)[kBitMapRowSize] = DramBitMapTable[n];
    Table.Plans[n].Row = MakeFieldPlan(Row, kBitMapRow16, kRowBitCount, 0);
    Table.Plans[n].Column = MakeFieldPlan(Row, kBitMapColumn10 + 1, kColumnBitCount - 1, 0);
    Table.Plans[n].RowInLine = MakeFieldPlan(Row, kBitMapRow16, kRowBitCount, kLineShift);
    Table.Plans[n].ColumnInLine =
        MakeFieldPlan(Row, kBitMapColumn10 + 1, kColumnBitCount - 1, kLineShift);
    Table.Plans[n].RowBits = CountRowBits(Row);
  }
  return Table;
}

constexpr ConfigurationPlans kConfigurationPlans = MakeConfigurationPlans();

constexpr bool EveryPlanFits() {
  for (UINT32 n = 0; n < kMapConfigurationCount; ++n) {
    const ConfigurationPlan& Plan = kConfigurationPlans.Plans[n];
    if (Plan.Row.RunCount > kMaxFieldRuns || Plan.Column.RunCount > kMaxFieldRuns ||
        Plan.RowInLine.RunCount > kMaxFieldRuns || Plan.ColumnInLine.RunCount > kMaxFieldRuns) {
      return false;
    }
  }
  return true;
}
static_assert(EveryPlanFits(), "every row and column field is at most three runs");

// Every configuration of a memory type has the same row bits (DDR4 17, DDR3 16, the low-power
// types 15; configurations 40, 42 and 48 are the ones each type uses without rank interleaving),
// so whether a DIMM's rows fit the row field does not depend on where in the channel an address
// falls.
constexpr bool RowBitsAgreeWithinEachType() {
  for (UINT32 n = 0; n < kMapConfigurationCount; ++n) {
    const UINT32 SameType = n >= 20 && n <= 41 ? 40 : (n >= 44 ? 48 : 42);
    if (kConfigurationPlans.Plans[n].RowBits != kConfigurationPlans.Plans[SameType].RowBits) {
      return false;
    }
  }
  return true;
}
static_assert(RowBitsAgreeWithinEachType(), "one row field per memory type");

}  // namespace

namespace {

DECODE_STEP ChannelGeometry DeriveGeometry(UINT32 DimmDecode) {
  ChannelGeometry Geometry = {};
  const UINT32 DimmLSize = RegisterField(DimmDecode, kDimmLSizeShift, kDimmSizeMask);
  const UINT32 DimmSSize = RegisterField(DimmDecode, kDimmSSizeShift, kDimmSizeMask);
  Geometry.DimmLLines = DimmLSize << kLinesPerGbShift;
  Geometry.DimmSLines = DimmSSize << kLinesPerGbShift;
  Geometry.DimmLWidthBits =
      DeviceWidthBits(RegisterField(DimmDecode, kDimmLWidthShift, kDimmWidthMask));
  Geometry.DimmSWidthBits =
      DeviceWidthBits(RegisterField(DimmDecode, kDimmSWidthShift, kDimmWidthMask));
  Geometry.DimmLDualRank = RegisterBit(DimmDecode, kDimmLDualRankBit);
  Geometry.DimmSDualRank = RegisterBit(DimmDecode, kDimmSDualRankBit);
  Geometry.DimmLHighDensity = RegisterBit(DimmDecode, kDimmLHighDensityBit);
  Geometry.DimmSHighDensity = RegisterBit(DimmDecode, kDimmSHighDensityBit);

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

  const bool DimmLHighDensityX8 = Geometry.DimmLHighDensity && Geometry.DimmLWidthBits == 8;
  const bool DimmSHighDensityX8 = Geometry.DimmSHighDensity && Geometry.DimmSWidthBits == 8;
  if (Geometry.DimmCount == 2) {
    Geometry.HighDensityX8Count =
        static_cast<UINT16>((DimmLHighDensityX8 ? 1 : 0) + (DimmSHighDensityX8 ? 1 : 0));
  } else {
    Geometry.HighDensityX8Count = DimmLHighDensityX8 ? 1 : 0;
  }
  return Geometry;
}

}  // namespace

ChannelGeometry DeriveChannelGeometry(UINT32 IntraChannelDecode, UINT32 DimmDecode) {
  (void)IntraChannelDecode;  // the geometry depends on the population only
  return DeriveGeometry(DimmDecode);
}

namespace {

// One line of a selector table: the configuration for an interleaved and for a
// non-interleaved address.
constexpr UINT8 Pick(bool Interleaved, UINT8 WhenInterleaved, UINT8 WhenNot) {
  return Interleaved ? WhenInterleaved : WhenNot;
}

// DDR3 without high-density x8 DIMMs.
DECODE_STEP UINT8 SelectDdr3Normal(UINT16 D, UINT16 R, bool L2, bool G) {
  if (D == 1 && R == 2)
    return 2;
  if (D == 2 && R == 2)
    return Pick(G, 1, 0);
  if (D == 2 && R == 3)
    return Pick(G, 4, L2 ? 2 : 0);
  if (D == 2 && R == 4)
    return Pick(G, 3, 2);
  return 0;  // single-rank DIMM, and anything unlisted
}

// DDR3 where every DIMM of the channel is high-density x8.
DECODE_STEP UINT8 SelectDdr3AllHighDensity(UINT16 D, UINT16 R, bool L2, bool G) {
  if (D == 1 && R == 1)
    return 6;
  if (D == 1 && R == 2)
    return 8;
  if (D == 2 && R == 2)
    return Pick(G, 7, 6);
  if (D == 2 && R == 3)
    return Pick(G, 10, L2 ? 8 : 6);
  if (D == 2 && R == 4)
    return Pick(G, 9, 8);
  return 0;
}

// DDR3 with one high-density x8 DIMM next to another kind.
DECODE_STEP UINT8 SelectDdr3Mixed(UINT16 R, bool L2, bool H, UINT16 W, bool G) {
  const bool HighDensityX8 = H && W == 8;
  if (R == 2)
    return Pick(G, 12, 6);
  if (R == 3 && L2)
    return HighDensityX8 ? Pick(G, 18, 8) : Pick(G, 16, 2);
  if (R == 3)
    return HighDensityX8 ? Pick(G, 16, 6) : 16;
  if (R == 4)
    return Pick(G, 14, 8);
  return 0;
}

DECODE_STEP UINT8 SelectDdr3(UINT16 D, UINT16 R, bool L2, UINT16 X, bool H, UINT16 W, bool RI,
                             bool G) {
  if (!RI)
    return 42;
  if (X == 0)
    return SelectDdr3Normal(D, R, L2, G);
  if (X == D)
    return SelectDdr3AllHighDensity(D, R, L2, G);
  return SelectDdr3Mixed(R, L2, H, W, G);
}

// DDR4 with DIMMs of one device width.
DECODE_STEP UINT8 SelectDdr4SameWidth(UINT16 D, UINT16 R, bool L2, UINT16 W, bool G) {
  // The x16 rows are the x8 rows moved up by six.
  const UINT8 Offset = W == 8 ? 0 : 6;
  UINT8 Row = 0;
  if (D == 1 && R == 1) {
    Row = 20;
  } else if (D == 1 && R == 2) {
    Row = 22;
  } else if (D == 2 && R == 2) {
    Row = Pick(G, 21, 20);
  } else if (D == 2 && R == 3) {
    Row = Pick(G, 24, L2 ? 22 : 20);
  } else if (D == 2 && R == 4) {
    Row = Pick(G, 23, 22);
  } else {
    return 0;
  }
  return static_cast<UINT8>(Row + Offset);
}

// DDR4 with two DIMMs of different widths; W is DIMM L's.
DECODE_STEP UINT8 SelectDdr4MixedWidth(UINT16 R, bool L2, UINT16 W, bool G) {
  if (R == 2)
    return Pick(G, 32, W == 8 ? 20 : 26);
  if (R == 3 && L2)
    return Pick(G, W == 16 ? 38 : 36, W == 16 ? 28 : 22);
  if (R == 3)
    return Pick(G, W == 16 ? 36 : 38, W == 16 ? 26 : 20);
  if (R == 4)
    return Pick(G, 34, W == 8 ? 22 : 28);
  return 0;
}

DECODE_STEP UINT8 SelectLowPower(UINT16 R, UINT16 W, bool RI) {
  if (!RI)
    return 48;
  if (W == 16 && R == 1)
    return 46;
  if (W == 16 && R == 2)
    return 47;
  if (W == 32 && R == 1)
    return 44;
  if (W == 32 && R == 2)
    return 45;
  return 0;
}

DECODE_STEP UINT8 SelectConfiguration(UINT16 DdrType, UINT16 DimmCount, UINT16 RankCount,
                                      bool DimmLDualRank, UINT16 HighDensityX8Count,
                                      bool DimmLHighDensity, UINT16 DimmLWidthBits, bool SameWidth,
                                      bool RankInterleave, bool Interleaved) {
  switch (DdrType) {
    case kDdrTypeDdr3:
      return SelectDdr3(DimmCount, RankCount, DimmLDualRank, HighDensityX8Count, DimmLHighDensity,
                        DimmLWidthBits, RankInterleave, Interleaved);
    case kDdrTypeDdr4:
      if (!RankInterleave)
        return 40;
      if (SameWidth) {
        return SelectDdr4SameWidth(DimmCount, RankCount, DimmLDualRank, DimmLWidthBits,
                                   Interleaved);
      }
      return SelectDdr4MixedWidth(RankCount, DimmLDualRank, DimmLWidthBits, Interleaved);
    case kDdrTypeLpddr3:
    case kDdrTypeLowPower:
      return SelectLowPower(RankCount, DimmLWidthBits, RankInterleave);
    default:
      return 0;
  }
}

DECODE_STEP UINT8 RefineConfiguration(UINT8 Configuration, bool DualRank, bool HighDensity,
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

}  // namespace

UINT8 SelectMapConfiguration(UINT16 DdrType, UINT16 DimmCount, UINT16 RankCount, bool DimmLDualRank,
                             UINT16 HighDensityX8Count, bool DimmLHighDensity,
                             UINT16 DimmLWidthBits, bool SameWidth, bool RankInterleave,
                             bool Interleaved) {
  return SelectConfiguration(DdrType, DimmCount, RankCount, DimmLDualRank, HighDensityX8Count,
                             DimmLHighDensity, DimmLWidthBits, SameWidth, RankInterleave,
                             Interleaved);
}

UINT8 RefineMapConfiguration(UINT8 Configuration, bool DualRank, bool HighDensity,
                             UINT16 WidthBits) {
  return RefineConfiguration(Configuration, DualRank, HighDensity, WidthBits);
}

namespace {

// ---------------------------------------------------------------------------------------------
// Shared model.

// The masked memory-map registers and what follows from them.
struct MemoryMap {
  UINT64 Tolud;
  UINT64 RemapBase;
  UINT64 RemapLimit;
  UINT64 Tom;
  bool RemapActive;
  bool ThreeQuarter;  // the devices are of three-quarter density
};

// One DIMM of a channel, as the translation of one address sees it.
struct SelectedDimm {
  UINT32 Lines;
  bool DualRank;
  bool HighDensity;
  UINT16 WidthBits;
};

// The channel's decode controls.
struct ChannelControls {
  bool RankInterleave;
  bool EnhancedInterleave;
  bool HighOrderRankInterleave;
  UINT32 HighOrderRankBit;
  UINT32 DimmLMap;
};

// Where the high-order rank layout puts the bank and bank-group bits, with their XOR partners,
// and the DIMM-address bit the row starts at. The rank is always DIMM-address bit 20 + the
// high-order rank bit; the row skips it.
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
constexpr UINT32 kTwoBitCoordinateMax = 3;  // bank and bank group: two bits each
constexpr UINT32 kThreeQuarterRowBits = 0x6000;
constexpr UINT32 kGbByteShift = 30;

// The rows of one map configuration, copied out of the constant tables.
struct ConfigurationRows {
  UINT8 Bits[kBitMapRowSize];
  UINT8 Hash[kHashRowSize];
};

DECODE_STEP UINT32 BitOf(const DecodeServices* S, UINT64 Value, UINT32 Position) {
  return static_cast<UINT32>(S->RShiftU64(Value, Position) & 1);
}

DECODE_STEP bool IsLowPower(UINT32 DdrType) {
  return DdrType == kDdrTypeLpddr3 || DdrType == kDdrTypeLowPower;
}

// All ones up to and including the highest set bit of Value - 1: the row mask of a DIMM with
// Rows rows (the exact mask for a power of two, and no aliasing for any other count).
DECODE_STEP UINT32 RowMask(UINT32 Rows) {
  UINT32 Mask = Rows - 1;
  Mask |= Mask >> 1;
  Mask |= Mask >> 2;
  Mask |= Mask >> 4;
  Mask |= Mask >> 8;
  Mask |= Mask >> 16;
  return Rows == 0 ? 0 : Mask;
}

DECODE_STEP MemoryMap MaskMemoryMap(const DecodeServices* S, const AddressDecodeRegisters& R) {
  MemoryMap Map;
  Map.Tolud = R.Tolud & kToludMask;
  Map.RemapBase = R.RemapBase & kMemoryMapMask;
  Map.RemapLimit = (R.RemapLimit & kMemoryMapMask) | kRemapLimitLowBits;
  Map.Tom = R.Tom & kMemoryMapMask;
  Map.RemapActive = Map.RemapLimit > Map.RemapBase;

  // Only the low-power type of three-quarter density devices compares Tom with the total.
  const UINT32 Inter = R.InterChannelDecode;
  Map.ThreeQuarter = false;
  if (RegisterField(Inter, 0, kDdrTypeMask) == kDdrTypeLpddr3) {
    const UINT32 ChannelL = RegisterBit(Inter, kChannelLMapBit) ? 1 : 0;
    const UINT32 ChannelLDimms = R.DimmDecode[ChannelL];
    const UINT64 TotalGb = RegisterField(ChannelLDimms, kDimmLSizeShift, kDimmSizeMask) +
                           RegisterField(ChannelLDimms, kDimmSSizeShift, kDimmSizeMask) +
                           RegisterField(Inter, kChannelSSizeShift, kChannelSSizeMask);
    const UINT64 TotalBytes = S->LShiftU64(TotalGb, kGbByteShift);
    Map.ThreeQuarter = Map.Tom == S->DivU64x64Remainder(S->MultU64x32(TotalBytes, 3), 4, nullptr);
  }
  return Map;
}

DECODE_STEP ChannelControls ReadControls(UINT32 Intra) {
  ChannelControls C;
  C.RankInterleave = RegisterBit(Intra, kRankInterleaveBit);
  C.EnhancedInterleave = RegisterBit(Intra, kEnhancedInterleaveBit);
  C.HighOrderRankInterleave = RegisterBit(Intra, kHighOrderRankInterleaveBit);
  C.HighOrderRankBit = RegisterField(Intra, kHighOrderRankBitShift, kHighOrderRankBitMask);
  C.DimmLMap = RegisterBit(Intra, kDimmLMapBit) ? 1 : 0;
  return C;
}

DECODE_STEP SelectedDimm DimmOf(const ChannelGeometry& G, UINT32 LogicalDimm) {
  // Field by field, so the compiler can pick without a branch: which DIMM an address falls in
  // follows its low bits.
  const bool DimmS = (LogicalDimm & 1) != 0;
  SelectedDimm Dimm;
  Dimm.Lines = DimmS ? G.DimmSLines : G.DimmLLines;
  Dimm.DualRank = DimmS ? G.DimmSDualRank : G.DimmLDualRank;
  Dimm.HighDensity = DimmS ? G.DimmSHighDensity : G.DimmLHighDensity;
  Dimm.WidthBits = DimmS ? G.DimmSWidthBits : G.DimmLWidthBits;
  return Dimm;
}

DECODE_STEP UINT8 SelectFor(UINT32 DdrType, const ChannelGeometry& G, bool RankInterleave,
                            bool Interleaved) {
  return SelectConfiguration(static_cast<UINT16>(DdrType), G.DimmCount, G.RankCount,
                             G.DimmLDualRank, G.HighDensityX8Count, G.DimmLHighDensity,
                             G.DimmLWidthBits, G.SameWidth, RankInterleave, Interleaved);
}

DECODE_STEP UINT8 RefineFor(UINT8 Configuration, const SelectedDimm& Dimm) {
  return RefineConfiguration(Configuration, Dimm.DualRank, Dimm.HighDensity, Dimm.WidthBits);
}

// Copies a configuration's rows; without enhanced interleaving there are no partners.
DECODE_STEP VOID LoadRows(const DecodeServices* S, UINT8 Configuration, bool WithHash,
                          ConfigurationRows* Rows) {
  S->CopyMem(Rows->Bits, DramBitMapTable[Configuration], kBitMapRowSize);
  if (WithHash) {
    S->CopyMem(Rows->Hash, DramHashTable[Configuration], kHashRowSize);
  } else {
    S->SetMem(Rows->Hash, kHashRowSize, 0);
  }
}

// Which layout the high-order rank case uses for a DIMM.
DECODE_STEP const HighOrderLayout& HighOrderLayoutFor(UINT32 DdrType, const SelectedDimm& Dimm,
                                                      const ConfigurationRows& Rows) {
  if (DdrType == kDdrTypeDdr4) {
    return Dimm.WidthBits == 8 ? kHighOrderDdr4X8 : kHighOrderDdr4X16;
  }
  const bool Ddr3Normal = DdrType == kDdrTypeDdr3 && !(Dimm.HighDensity && Dimm.WidthBits == 8);
  const bool LowPowerX32 = IsLowPower(DdrType) && Dimm.WidthBits == 32;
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

// A DIMM whose rows outnumber what the configuration's row field can name has address bits
// that no coordinate holds: two addresses would share one row. Nothing in such a DIMM is
// translated.
DECODE_STEP bool RowsFitRowField(UINT32 DdrType, const SelectedDimm& Dimm, UINT8 Configuration) {
  return RowsPerRank(DdrType, Dimm) <= (1u << kConfigurationPlans.Plans[Configuration].RowBits);
}

// For a dual-rank DIMM without rank interleaving, the rank is the top bit of the DIMM
// address; only DIMMs of 2, 4, 8, 16 or 32 GB have one. Returns 0 for other sizes.
DECODE_STEP UINT32 TopRankBit(UINT32 Lines) {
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

DECODE_STEP UINT64 LowBits(const DecodeServices* S, UINT64 Value, UINT32 Count) {
  return Value & (S->LShiftU64(1, Count) - 1);
}

// Removes bit Position from Value: the bits above move down by one.
DECODE_STEP UINT64 RemoveBit(const DecodeServices* S, UINT64 Value, UINT32 Position) {
  return S->LShiftU64(S->RShiftU64(Value, Position + 1), Position) | LowBits(S, Value, Position);
}

// Opens a zero bit at Position: the bits from Position up move up by one.
DECODE_STEP UINT64 InsertZeroBit(const DecodeServices* S, UINT64 Value, UINT32 Position) {
  return S->LShiftU64(S->RShiftU64(Value, Position), Position + 1) | LowBits(S, Value, Position);
}

DECODE_STEP UINT32 Parity14(UINT64 Value) {
  return static_cast<UINT32>(__builtin_parity(static_cast<UINT32>(Value) & 0x3FFF));
}

// The plan of the configuration whose rows were copied (byte 0 holds the row's own number).
DECODE_STEP const ConfigurationPlan& PlanOf(const ConfigurationRows& Rows) {
  return kConfigurationPlans.Plans[Rows.Bits[kBitMapNumber] % kMapConfigurationCount];
}

// Reads a field out of the DIMM address D, a run of positions at a time.
DECODE_STEP UINT32 ExtractField(const DecodeServices* S, UINT64 D, const FieldPlan& Plan) {
  UINT32 Value = 0;
  for (UINT32 i = 0; i < Plan.RunCount; ++i) {
    const FieldRun& Run = Plan.Runs[i];
    Value |= static_cast<UINT32>(S->RShiftU64(D, Run.Position) & ((1u << Run.Length) - 1))
             << Run.FirstBit;
  }
  return Value;
}

// The inverse on line values: ORs the field's bits into V at their positions less 6 (an
// in-line plan, without the byte-offset positions).
DECODE_STEP VOID DepositField(const DecodeServices* S, UINT64* V, UINT32 Value,
                              const FieldPlan& Plan) {
  for (UINT32 i = 0; i < Plan.RunCount; ++i) {
    const FieldRun& Run = Plan.Runs[i];
    *V |=
        S->LShiftU64((Value >> Run.FirstBit) & ((1u << Run.Length) - 1), Run.Position - kLineShift);
  }
}

// ---------------------------------------------------------------------------------------------
// System address -> DRAM coordinates.

struct Coordinates {
  UINT16 Channel;
  UINT16 Dimm;
  UINT16 Rank;
  UINT16 BankGroup;
  UINT16 Bank;
  UINT32 Row;
  UINT16 Column;
};

// A coordinate bit at Position of the DIMM address, XORed with its partner when one applies.
DECODE_STEP UINT32 CoordinateBit(const DecodeServices* S, UINT64 D, UINT32 Position,
                                 UINT32 Partner) {
  if (Position == 0) {
    return 0;
  }
  UINT32 Bit = BitOf(S, D, Position);
  if (Partner != 0) {
    Bit ^= BitOf(S, D, Partner);
  }
  return Bit;
}

// Remap window and MMIO hole: system address -> memory address. False for the hole.
DECODE_STEP bool SystemToMemory(const MemoryMap& Map, UINT64 A, UINT64* M) {
  if (!Map.RemapActive) {
    *M = A;
    return true;
  }
  if (A >= Map.RemapBase && A <= Map.RemapLimit) {
    *M = A - Map.RemapBase + Map.Tolud;
    return true;
  }
  if (A >= Map.Tolud && A <= Map.Tolud + (Map.RemapLimit - Map.RemapBase)) {
    return false;
  }
  *M = A;
  return true;
}

// Channel selection: memory line -> channel-local line and logical channel.
DECODE_STEP bool SelectChannel(const DecodeServices* S, const AddressDecodeRegisters& R,
                               const MemoryMap& Map, UINT64* N, UINT32* LogicalChannel) {
  const UINT32 Inter = R.InterChannelDecode;
  const UINT64 TomLines = S->RShiftU64(Map.Tom, kLineShift);
  const UINT64 ChannelSLines =
      S->LShiftU64(RegisterField(Inter, kChannelSSizeShift, kChannelSSizeMask), kLinesPerGbShift);
  if (RegisterBit(Inter, kStackedModeBit)) {
    if (*N >= TomLines) {
      return false;
    }
    const UINT64 Boundary =
        S->LShiftU64(S->LShiftU64(1, kLinesPerGbShift),
                     RegisterField(Inter, kStackedBoundaryShift, kStackedBoundaryMask));
    const UINT32 Above = *N >= Boundary ? 1 : 0;
    if (Above != 0) {
      *N -= Boundary;
    }
    *LogicalChannel = Above ^ (RegisterBit(Inter, kStackedModeSwapBit) ? 1 : 0);
    return true;
  }
  if (*N < S->LShiftU64(ChannelSLines, 1)) {
    UINT64 Line = *N;
    if (RegisterBit(R.ChannelHash, kHashEnableBit)) {
      const UINT32 Lsb = RegisterField(R.ChannelHash, kHashLsbShift, kHashLsbMask);
      const UINT64 Mask =
          RegisterField(R.ChannelHash, kHashMaskShift, kHashMaskMask) | S->LShiftU64(1, Lsb);
      *LogicalChannel = Parity14(Line & Mask);
      Line &= ~S->LShiftU64(1, Lsb);
      Line |= S->LShiftU64(Line & 1, Lsb);
    } else {
      *LogicalChannel = static_cast<UINT32>(Line & 1);
    }
    *N = S->RShiftU64(Line, 1);
    return true;
  }
  if (*N >= TomLines) {
    return false;
  }
  *LogicalChannel = 0;
  *N -= ChannelSLines;
  return true;
}

// Rank, bank group, bank and row where the rank is one high DIMM-address bit.
DECODE_STEP VOID DecodeHighOrder(const DecodeServices* S, UINT64 D, const HighOrderLayout& L,
                                 const ChannelControls& C, const SelectedDimm& Dimm,
                                 Coordinates* Out) {
  const bool Xor = C.EnhancedInterleave;
  const UINT32 RankPosition = kHighOrderRankBase + C.HighOrderRankBit;
  Out->Rank = static_cast<UINT16>(BitOf(S, D, RankPosition));
  Out->BankGroup =
      static_cast<UINT16>(CoordinateBit(S, D, L.BankGroup0, Xor ? L.BankGroup0Partner : 0) |
                          (CoordinateBit(S, D, L.BankGroup1, Xor ? L.BankGroup1Partner : 0) << 1));
  Out->Bank = static_cast<UINT16>(CoordinateBit(S, D, L.Bank0, Xor ? L.Bank0Partner : 0) |
                                  (CoordinateBit(S, D, L.Bank1, Xor ? L.Bank1Partner : 0) << 1));
  const UINT32 Row = static_cast<UINT32>(
      RemoveBit(S, static_cast<UINT32>(S->RShiftU64(D, L.RowStart)), RankPosition - L.RowStart));
  Out->Row = Row & RowMask(static_cast<UINT32>(S->RShiftU64(Dimm.Lines, L.RowStart - kLineShift)));
}

// Rank, bank group, bank and row from the configuration's bit positions. False for a
// dual-rank DIMM without rank interleaving whose size has no top rank bit.
DECODE_STEP bool DecodeTableLayout(const DecodeServices* S, UINT64 D, const ConfigurationRows& Rows,
                                   UINT32 DdrType, const ChannelControls& C,
                                   const SelectedDimm& Dimm, Coordinates* Out) {
  const UINT8* B = Rows.Bits;
  const UINT8* H = Rows.Hash;
  if (C.RankInterleave) {
    Out->Rank = static_cast<UINT16>(CoordinateBit(S, D, B[kBitMapRank], H[kHashRank]));
  } else if (Dimm.DualRank) {
    const UINT32 Top = TopRankBit(Dimm.Lines);
    if (Top == 0) {
      return false;
    }
    Out->Rank = static_cast<UINT16>(BitOf(S, D, Top));
  } else {
    Out->Rank = 0;
  }
  Out->BankGroup =
      static_cast<UINT16>(CoordinateBit(S, D, B[kBitMapBankGroup0], H[kHashBankGroup0]) |
                          (CoordinateBit(S, D, B[kBitMapBankGroup1], H[kHashBankGroup1]) << 1));
  Out->Bank = static_cast<UINT16>(CoordinateBit(S, D, B[kBitMapBank0], H[kHashBank0]) |
                                  (CoordinateBit(S, D, B[kBitMapBank1], H[kHashBank1]) << 1));
  const UINT32 Row = ExtractField(S, D, PlanOf(Rows).Row);
  const UINT32 Shift = RowBase(DdrType, Dimm) + (Dimm.DualRank ? 1 : 0);
  Out->Row = Row & RowMask(Dimm.Lines >> Shift);
  return true;
}

DECODE_STEP UINT16 DecodeColumn(const DecodeServices* S, UINT64 D, const ConfigurationRows& Rows) {
  UINT32 Column = ExtractField(S, D, PlanOf(Rows).Column);
  Column |= CoordinateBit(S, D, Rows.Bits[kBitMapColumn10], Rows.Hash[kHashColumn10]) << 10;
  return static_cast<UINT16>(Column);
}

DECODE_STEP bool SystemToDramCore(const DecodeServices* S, UINT64 A,
                                  const AddressDecodeRegisters& R, Coordinates* Out) {
  const MemoryMap Map = MaskMemoryMap(S, R);
  const UINT32 DdrType = RegisterField(R.InterChannelDecode, 0, kDdrTypeMask);

  UINT64 M = 0;
  if (!SystemToMemory(Map, A, &M)) {
    return false;
  }
  UINT64 N = S->RShiftU64(M, kLineShift);
  UINT32 LogicalChannel = 0;
  if (!SelectChannel(S, R, Map, &N, &LogicalChannel)) {
    return false;
  }
  const UINT32 Channel =
      LogicalChannel ^ (RegisterBit(R.InterChannelDecode, kChannelLMapBit) ? 1 : 0);
  Out->Channel = static_cast<UINT16>(Channel);
  const ChannelGeometry G = DeriveGeometry(R.DimmDecode[Channel]);
  const ChannelControls C = ReadControls(R.IntraChannelDecode[Channel]);
  const UINT64 ByteOffset = A & ((1u << kLineShift) - 1);

  // First choice, made as if the address were in the region where the DIMMs alternate. The
  // DIMMs alternate only where that configuration has a DIMM-select bit; elsewhere they lie
  // one after the other.
  const UINT8 First = SelectFor(DdrType, G, C.RankInterleave, true);
  const UINT32 SelectPosition = C.RankInterleave ? DramBitMapTable[First][kBitMapDimmSelect] : 0;
  const UINT32 SelectPartner =
      C.RankInterleave && C.EnhancedInterleave ? DramHashTable[First][kHashDimmSelect] : 0;
  const UINT64 DimmSLines = G.DimmSLines;
  const UINT64 DimmLLines = G.DimmLLines;

  UINT64 D = S->LShiftU64(N, kLineShift) | ByteOffset;
  UINT8 Configuration;
  UINT32 LogicalDimm;
  bool InAlternatingRegion = false;
  if (SelectPosition != 0 && N < S->LShiftU64(DimmSLines, 1)) {
    Configuration = First;
    LogicalDimm = CoordinateBit(S, D, SelectPosition, SelectPartner);
    InAlternatingRegion = true;
  } else if (SelectPosition != 0) {
    if (N >= DimmLLines + DimmSLines) {
      return false;
    }
    Configuration = SelectFor(DdrType, G, C.RankInterleave, false);
    LogicalDimm = 0;
    N -= DimmSLines;
  } else {
    // A first choice without a DIMM-select bit is the same for both halves of the channel.
    Configuration = First;
    if (N < DimmLLines) {
      LogicalDimm = 0;
    } else if (N < DimmLLines + DimmSLines) {
      LogicalDimm = 1;
      N -= DimmLLines;
    } else {
      return false;
    }
  }
  Out->Dimm = static_cast<UINT16>(LogicalDimm ^ C.DimmLMap);
  D = S->LShiftU64(N, kLineShift) | ByteOffset;

  const SelectedDimm Dimm = DimmOf(G, LogicalDimm);
  const UINT8 Final = RefineFor(Configuration, Dimm);
  if (!RowsFitRowField(DdrType, Dimm, Final)) {
    return false;
  }
  ConfigurationRows Rows;
  LoadRows(S, Final, C.EnhancedInterleave, &Rows);

  UINT64 ColumnSource = D;
  if (Dimm.DualRank && C.HighOrderRankInterleave) {
    // The high-order layout works on the DIMM's own address: in the alternating region the
    // DIMM-select bit is not part of it.
    const UINT64 Local = InAlternatingRegion ? RemoveBit(S, D, SelectPosition) : D;
    DecodeHighOrder(S, Local, HighOrderLayoutFor(DdrType, Dimm, Rows), C, Dimm, Out);
    ColumnSource = Local;
  } else if (!DecodeTableLayout(S, D, Rows, DdrType, C, Dimm, Out)) {
    return false;
  }
  Out->Column = DecodeColumn(S, ColumnSource, Rows);

  if (Map.ThreeQuarter && (Out->Row & kThreeQuarterRowBits) == kThreeQuarterRowBits) {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// DRAM coordinates -> system address. Line values V are channel-local line numbers; a table
// position p is line bit p - 6.

struct DramInput {
  UINT32 LogicalDimm;
  UINT32 Rank;
  UINT32 BankGroup;
  UINT32 Bank;
  UINT32 Row;
  UINT32 Column;
};

// ORs Bit into line position Position, XORed with the partner already in V.
DECODE_STEP VOID PlaceBit(const DecodeServices* S, UINT64* V, UINT32 Bit, UINT32 Position,
                          UINT32 Partner) {
  if (Position < kLineShift) {
    return;
  }
  if (Partner >= kLineShift) {
    Bit ^= BitOf(S, *V, Partner - kLineShift);
  }
  *V |= S->LShiftU64(Bit & 1, Position - kLineShift);
}

DECODE_STEP VOID PlaceColumns(const DecodeServices* S, UINT64* V, const ConfigurationRows& Rows,
                              UINT32 Column) {
  DepositField(S, V, Column, PlanOf(Rows).ColumnInLine);
}

DECODE_STEP VOID PlaceColumn10(const DecodeServices* S, UINT64* V, const ConfigurationRows& Rows,
                               UINT32 Column) {
  PlaceBit(S, V, (Column >> 10) & 1, Rows.Bits[kBitMapColumn10], Rows.Hash[kHashColumn10]);
}

DECODE_STEP UINT32 ColumnBitCount(UINT32 DdrType, const SelectedDimm& Dimm) {
  if (DdrType == kDdrTypeDdr4) {
    return 10;
  }
  const UINT32 LinesPerRank = Dimm.Lines >> (Dimm.DualRank ? 1 : 0);
  const UINT32 Base = LinesPerRank == (1u << 27) ? 11 : 10;
  if (DdrType == kDdrTypeLpddr3) {
    if (Dimm.WidthBits == 16)
      return LinesPerRank == (1u << 24) ? 10 : 11;
    if (Dimm.WidthBits == 32)
      return LinesPerRank == (1u << 23) ? 9 : 10;
  }
  return Base;
}

// A coordinate of up to two bits (bank, bank group, rank) fits a layout when each bit it sets
// has a position there: a bit without one would be dropped, and two coordinates would name one
// address.
DECODE_STEP bool TwoBitsHavePlaces(UINT32 Value, UINT32 Bit0Position, UINT32 Bit1Position) {
  return ((Value & 1) == 0 || Bit0Position != 0) && ((Value & 2) == 0 || Bit1Position != 0);
}

// Table layout. With SelectPosition != 0 (first pass of an alternating channel), the DIMM-select
// bit is placed while the line lies in the alternating region.
DECODE_STEP UINT64 BuildTableLayout(const DecodeServices* S, const ConfigurationRows& Rows,
                                    const ChannelControls& C, const SelectedDimm& Dimm,
                                    UINT64 DimmSLines, bool PlaceSelect, const DramInput& In) {
  const UINT8* B = Rows.Bits;
  const UINT8* H = Rows.Hash;
  UINT64 V = 0;
  PlaceColumns(S, &V, Rows, In.Column);
  DepositField(S, &V, In.Row, PlanOf(Rows).RowInLine);
  if (PlaceSelect && V < S->LShiftU64(DimmSLines, 1)) {
    PlaceBit(S, &V, In.LogicalDimm, B[kBitMapDimmSelect], H[kHashDimmSelect]);
  }
  PlaceBit(S, &V, In.Bank & 1, B[kBitMapBank0], H[kHashBank0]);
  PlaceBit(S, &V, (In.Bank >> 1) & 1, B[kBitMapBank1], H[kHashBank1]);
  PlaceBit(S, &V, In.BankGroup & 1, B[kBitMapBankGroup0], H[kHashBankGroup0]);
  PlaceBit(S, &V, (In.BankGroup >> 1) & 1, B[kBitMapBankGroup1], H[kHashBankGroup1]);
  if (!C.RankInterleave) {
    if (In.Rank != 0) {
      V |= Dimm.Lines >> 1;
    }
  } else {
    PlaceBit(S, &V, In.Rank, B[kBitMapRank], H[kHashRank]);
  }
  PlaceColumn10(S, &V, Rows, In.Column);
  return V;
}

// High-order rank layout, on the DIMM's own line numbers.
DECODE_STEP UINT64 BuildHighOrder(const DecodeServices* S, const ConfigurationRows& Rows,
                                  const HighOrderLayout& L, const ChannelControls& C,
                                  const DramInput& In) {
  const UINT32 RankPosition = kHighOrderRankBase + C.HighOrderRankBit;
  const UINT64 Row = InsertZeroBit(S, In.Row, RankPosition - L.RowStart);
  UINT64 V = S->LShiftU64(Row, L.RowStart - kLineShift);
  PlaceBit(S, &V, In.Rank, RankPosition, 0);
  PlaceBit(S, &V, In.Bank & 1, L.Bank0, 0);
  PlaceBit(S, &V, (In.Bank >> 1) & 1, L.Bank1, 0);
  PlaceBit(S, &V, In.BankGroup & 1, L.BankGroup0, 0);
  PlaceBit(S, &V, (In.BankGroup >> 1) & 1, L.BankGroup1, 0);
  PlaceColumns(S, &V, Rows, In.Column);
  PlaceColumn10(S, &V, Rows, In.Column);
  if (C.EnhancedInterleave) {
    const UINT8 Positions[4] = {L.Bank0, L.Bank1, L.BankGroup0, L.BankGroup1};
    const UINT8 Partners[4] = {L.Bank0Partner, L.Bank1Partner, L.BankGroup0Partner,
                               L.BankGroup1Partner};
    for (UINT32 i = 0; i < 4; ++i) {
      if (Positions[i] != 0 && Partners[i] != 0) {
        V ^= S->LShiftU64(BitOf(S, V, Partners[i] - kLineShift), Positions[i] - kLineShift);
      }
    }
  }
  return V;
}

// Builds the DIMM line for one configuration; in the first pass of an alternating channel the
// result includes the DIMM-select bit. False when the bank, the bank group or an interleaved
// rank sets a bit the layout has no place for.
DECODE_STEP bool BuildLine(const DecodeServices* S, UINT32 DdrType, UINT8 Configuration,
                           const ChannelControls& C, const SelectedDimm& Dimm, UINT64 DimmSLines,
                           UINT32 SelectPosition, const DramInput& In, UINT64* Line) {
  ConfigurationRows Rows;
  LoadRows(S, Configuration, C.EnhancedInterleave, &Rows);
  if (!(Dimm.DualRank && C.HighOrderRankInterleave)) {
    const UINT8* B = Rows.Bits;
    if (!TwoBitsHavePlaces(In.Bank, B[kBitMapBank0], B[kBitMapBank1]) ||
        !TwoBitsHavePlaces(In.BankGroup, B[kBitMapBankGroup0], B[kBitMapBankGroup1]) ||
        (C.RankInterleave && !TwoBitsHavePlaces(In.Rank, B[kBitMapRank], 0))) {
      return false;
    }
    *Line = BuildTableLayout(S, Rows, C, Dimm, DimmSLines, SelectPosition != 0, In);
    return true;
  }
  const HighOrderLayout& L = HighOrderLayoutFor(DdrType, Dimm, Rows);
  if (!TwoBitsHavePlaces(In.Bank, L.Bank0, L.Bank1) ||
      !TwoBitsHavePlaces(In.BankGroup, L.BankGroup0, L.BankGroup1)) {
    return false;
  }
  UINT64 V = BuildHighOrder(S, Rows, L, C, In);
  if (SelectPosition != 0) {
    V = InsertZeroBit(S, V, SelectPosition - kLineShift);
    if (V < S->LShiftU64(DimmSLines, 1)) {
      PlaceBit(S, &V, In.LogicalDimm, SelectPosition, Rows.Hash[kHashDimmSelect]);
    }
  }
  *Line = V;
  return true;
}

// Channel line -> memory line.
DECODE_STEP UINT64 UnselectChannel(const DecodeServices* S, const AddressDecodeRegisters& R,
                                   UINT64 N, UINT32 LogicalChannel) {
  const UINT32 Inter = R.InterChannelDecode;
  const UINT64 ChannelSLines =
      S->LShiftU64(RegisterField(Inter, kChannelSSizeShift, kChannelSSizeMask), kLinesPerGbShift);
  if (RegisterBit(Inter, kStackedModeBit)) {
    const UINT32 Above = LogicalChannel ^ (RegisterBit(Inter, kStackedModeSwapBit) ? 1 : 0);
    return N + S->LShiftU64(S->LShiftU64(Above, kLinesPerGbShift),
                            RegisterField(Inter, kStackedBoundaryShift, kStackedBoundaryMask));
  }
  if (N >= ChannelSLines) {
    return N + ChannelSLines;
  }
  UINT64 X = S->LShiftU64(N, 1);
  if (!RegisterBit(R.ChannelHash, kHashEnableBit)) {
    return X | LogicalChannel;
  }
  const UINT32 Lsb = RegisterField(R.ChannelHash, kHashLsbShift, kHashLsbMask);
  const UINT64 LsbBit = S->LShiftU64(1, Lsb);
  X = (X & ~static_cast<UINT64>(1)) | (S->RShiftU64(X, Lsb) & 1);
  X &= ~LsbBit;
  const UINT32 Parity = Parity14(X & RegisterField(R.ChannelHash, kHashMaskShift, kHashMaskMask));
  return X | S->LShiftU64(Parity ^ LogicalChannel, Lsb);
}

DECODE_STEP bool DramToSystemCore(const DecodeServices* S, UINT16 Channel, UINT16 DimmSlot,
                                  UINT16 Rank, UINT16 BankGroup, UINT16 Bank, UINT32 Row,
                                  UINT16 Column, const AddressDecodeRegisters& R, UINT64* Out) {
  const MemoryMap Map = MaskMemoryMap(S, R);
  const UINT32 DdrType = RegisterField(R.InterChannelDecode, 0, kDdrTypeMask);

  if (Channel > 1 || DimmSlot > 1) {
    return false;
  }
  const UINT32 Intra = R.IntraChannelDecode[Channel];
  const ChannelControls C = ReadControls(Intra);
  const ChannelGeometry G = DeriveGeometry(R.DimmDecode[Channel]);
  DramInput In = {DimmSlot ^ C.DimmLMap, Rank, BankGroup, Bank, Row, Column};
  const SelectedDimm Dimm = DimmOf(G, In.LogicalDimm);
  if (Dimm.Lines == 0 || Rank > 1 || (Rank == 1 && !Dimm.DualRank)) {
    return false;
  }
  // Two bits each; whether the configuration has a place for the bank-group bit 1 is checked
  // where the line is built.
  if (BankGroup > kTwoBitCoordinateMax || Bank > kTwoBitCoordinateMax) {
    return false;
  }
  const UINT32 ColumnBits = ColumnBitCount(DdrType, Dimm);
  UINT32 Rows = Dimm.Lines >> ((Dimm.DualRank ? 1 : 0) + ColumnBits);
  if (DdrType == kDdrTypeDdr4 && Dimm.WidthBits == 8) {
    Rows >>= 1;
  }
  if (Row >= Rows || Column >= (1u << ColumnBits)) {
    return false;
  }
  if (Map.ThreeQuarter && (Row & kThreeQuarterRowBits) == kThreeQuarterRowBits) {
    return false;
  }
  const bool HighOrder = Dimm.DualRank && C.HighOrderRankInterleave;
  if (Dimm.DualRank && !HighOrder && !C.RankInterleave && TopRankBit(Dimm.Lines) == 0) {
    return false;  // no top rank bit: the forward direction places nothing in this DIMM
  }

  const UINT64 DimmSLines = G.DimmSLines;
  const UINT8 First = RefineFor(SelectFor(DdrType, G, C.RankInterleave, true), Dimm);
  if (!RowsFitRowField(DdrType, Dimm, First)) {
    return false;
  }
  const UINT32 SelectPosition = C.RankInterleave ? DramBitMapTable[First][kBitMapDimmSelect] : 0;
  UINT64 N;
  if (SelectPosition == 0) {
    // DIMMs one after the other; the first choice serves both halves of the channel.
    if (!BuildLine(S, DdrType, First, C, Dimm, DimmSLines, 0, In, &N)) {
      return false;
    }
    if (In.LogicalDimm != 0) {
      N += G.DimmLLines;
    }
  } else {
    if (!BuildLine(S, DdrType, First, C, Dimm, DimmSLines, SelectPosition, In, &N)) {
      return false;
    }
    if (N >= S->LShiftU64(DimmSLines, 1)) {
      const UINT8 Second = RefineFor(SelectFor(DdrType, G, C.RankInterleave, false), Dimm);
      if (!BuildLine(S, DdrType, Second, C, Dimm, DimmSLines, 0, In, &N)) {
        return false;
      }
      N += DimmSLines;
    }
  }

  const UINT32 LogicalChannel =
      Channel ^ (RegisterBit(R.InterChannelDecode, kChannelLMapBit) ? 1 : 0);
  N = UnselectChannel(S, R, N, LogicalChannel);

  const UINT64 M = S->LShiftU64(N, kLineShift);
  UINT64 A = M;
  if (Map.RemapActive && !(M >= Map.RemapBase && M <= Map.RemapLimit) && M >= Map.Tolud &&
      M <= Map.Tolud + (Map.RemapLimit - Map.RemapBase)) {
    A = M - Map.Tolud + Map.RemapBase;
  }
  *Out = A | S->LShiftU64(Column & 7, 3);
  return M < Map.Tom;
}

}  // namespace

UINT32 DimmRowCount(UINT32 DdrType, UINT32 DimmLines, bool DualRank, bool HighDensity,
                    UINT16 WidthBits) {
  const SelectedDimm Dimm = {DimmLines, DualRank, HighDensity, WidthBits};
  return RowsPerRank(DdrType, Dimm);
}

UINT32 RowFieldRowCount(UINT32 DdrType) {
  // The type's configuration without rank interleaving; every other one has the same row field.
  const UINT8 Configuration = SelectConfiguration(static_cast<UINT16>(DdrType), 1, 1, false, 0,
                                                  false, 8, true, false, false);
  return 1u << kConfigurationPlans.Plans[Configuration].RowBits;
}

bool TranslateSystemToDram(const DecodeServices* Services, UINT64 SystemAddress,
                           AddressDecodeRegisters Registers, UINT16* Channel, UINT16* Dimm,
                           UINT16* Rank, UINT16* BankGroup, UINT16* Bank, UINT32* Row,
                           UINT16* Column) {
  Coordinates Out = {};
#if defined(SADXE_FIRMWARE_IMAGE)
  // The firmware image keeps one copy of the core: translations there are rare (decoding an
  // error address) and the image's size counts.
  const bool Placed = SystemToDramCore(Services, SystemAddress, Registers, &Out);
#else
  // The driver's own table is known here, so that call has every primitive inlined; any
  // other table is called through.
  const bool Placed = Services == &kDecodeServices
                          ? SystemToDramCore(&kDecodeServices, SystemAddress, Registers, &Out)
                          : SystemToDramCore(Services, SystemAddress, Registers, &Out);
#endif
  *Channel = Out.Channel;
  *Dimm = Out.Dimm;
  *Rank = Out.Rank;
  *BankGroup = Out.BankGroup;
  *Bank = Out.Bank;
  *Row = Out.Row;
  *Column = Out.Column;
  return Placed;
}

bool TranslateDramToSystem(const DecodeServices* Services, UINT16 Channel, UINT16 Dimm, UINT16 Rank,
                           UINT16 BankGroup, UINT16 Bank, UINT32 Row, UINT16 Column,
                           AddressDecodeRegisters Registers, UINT64* SystemAddress) {
#if !defined(SADXE_FIRMWARE_IMAGE)
  if (Services == &kDecodeServices) {
    return DramToSystemCore(&kDecodeServices, Channel, Dimm, Rank, BankGroup, Bank, Row, Column,
                            Registers, SystemAddress);
  }
#endif
  return DramToSystemCore(Services, Channel, Dimm, Rank, BankGroup, Bank, Row, Column, Registers,
                          SystemAddress);
}
