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

namespace {

constexpr UINT32 RegisterField(UINT32 Value, UINT32 Shift, UINT32 Mask) {
  return (Value >> Shift) & Mask;
}
constexpr bool RegisterBit(UINT32 Value, UINT32 Bit) {
  return ((Value >> Bit) & 1) != 0;
}

UINT64 DecodeLShiftU64(UINT64 Operand, UINTN Count) {
  return Operand << (Count & 63);
}
UINT64 DecodeRShiftU64(UINT64 Operand, UINTN Count) {
  return Operand >> (Count & 63);
}
UINT64 DecodeMultU64x32(UINT64 Multiplicand, UINT32 Multiplier) {
  return Multiplicand * Multiplier;
}
UINT64 DecodeDivU64x64Remainder(UINT64 Dividend, UINT64 Divisor, UINT64* Remainder) {
  if (Remainder != nullptr) {
    *Remainder = Dividend % Divisor;
  }
  return Dividend / Divisor;
}

}  // namespace

// Defined here, where the cores are, so that a call with this table resolves every primitive
// at compile time.
constexpr DecodeServices kDecodeServices = {
    IoRead32, IoWrite32,       MmioRead32,      MmioRead64,       CopyMem,
    SetMem,   DecodeLShiftU64, DecodeRShiftU64, DecodeMultU64x32, DecodeDivU64x64Remainder,
};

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

// Positions of field bit j at Row[First + Count - 1 - j]; 0 = bit absent.
constexpr FieldPlan MakeFieldPlan(const UINT8 (&Row)[kBitMapRowSize], UINT32 First, UINT32 Count,
                                  UINT32 LowestPosition) {
  FieldPlan Plan = {};
  UINT32 FieldBit = 0;
  while (FieldBit < Count) {
    UINT32 Position = Row[First + Count - 1 - FieldBit];
    UINT32 Length = 1;
    if (Position == 0) {
      ++FieldBit;
      continue;
    }
    while (FieldBit + Length < Count &&
           Row[First + Count - 1 - FieldBit - Length] == Position + Length) {
      ++Length;
    }
    const UINT32 Next = FieldBit + Length;
    UINT32 FirstBit = FieldBit;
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
    FieldBit = Next;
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

constexpr UINT8 PresentCoordinateBits(const UINT8 (&Row)[kBitMapRowSize]) {
  const UINT32 Present = (Row[kBitMapBank0] != 0 ? 1u : 0u) << kPlanBankShift |
                         (Row[kBitMapBank1] != 0 ? 2u : 0u) << kPlanBankShift |
                         (Row[kBitMapBankGroup0] != 0 ? 1u : 0u) << kPlanBankGroupShift |
                         (Row[kBitMapBankGroup1] != 0 ? 2u : 0u) << kPlanBankGroupShift |
                         (Row[kBitMapRank] != 0 ? 1u : 0u) << kPlanRankShift;
  return static_cast<UINT8>(Present);
}

constexpr ConfigurationPlans MakeConfigurationPlans() {
  ConfigurationPlans Table = {};
  for (UINT32 Configuration = 0; Configuration < kMapConfigurationCount; ++Configuration) {
    const UINT8(&Row)[kBitMapRowSize] = DramBitMapTable[Configuration];
    Table.Plans[Configuration].Row = MakeFieldPlan(Row, kBitMapRow16, kRowBitCount, 0);
    Table.Plans[Configuration].Column =
        MakeFieldPlan(Row, kBitMapColumn10 + 1, kColumnBitCount - 1, 0);
    Table.Plans[Configuration].RowInLine =
        MakeFieldPlan(Row, kBitMapRow16, kRowBitCount, kLineShift);
    Table.Plans[Configuration].ColumnInLine =
        MakeFieldPlan(Row, kBitMapColumn10 + 1, kColumnBitCount - 1, kLineShift);
    Table.Plans[Configuration].RowBits = CountRowBits(Row);
    Table.Plans[Configuration].CoordinateBits = PresentCoordinateBits(Row);
  }
  return Table;
}

constexpr ConfigurationPlans kConfigurationPlans = MakeConfigurationPlans();

constexpr bool EveryPlanFits() {
  for (UINT32 Configuration = 0; Configuration < kMapConfigurationCount; ++Configuration) {
    const ConfigurationPlan& Plan = kConfigurationPlans.Plans[Configuration];
    if (Plan.Row.RunCount > kMaxFieldRuns || Plan.Column.RunCount > kMaxFieldRuns ||
        Plan.RowInLine.RunCount > kMaxFieldRuns || Plan.ColumnInLine.RunCount > kMaxFieldRuns) {
      return false;
    }
  }
  return true;
}
static_assert(EveryPlanFits(), "every row and column field is at most three runs");

}  // namespace

namespace {

DECODE_STEP ChannelGeometry DeriveGeometry(UINT32 DimmDecode) {
  ChannelGeometry Geometry = {};
  const UINT32 DimmLSize = RegisterField(DimmDecode, kDimmLSizeShift, kDimmSizeMask);
  const UINT32 DimmSSize = RegisterField(DimmDecode, kDimmSSizeShift, kDimmSizeMask);
  Geometry.DimmLLines = DimmLSize << kLinesPerGbShift;
  // A DIMM L size of 0 means the channel has no DIMM; a DIMM S size beside it is a stale field
  // and gives no memory. Decoding it would use the fallback map configuration of no population,
  // whose bits need not fit the memory type's layouts (two coordinates on one address bit).
  Geometry.DimmSLines = DimmLSize == 0 ? 0 : DimmSSize << kLinesPerGbShift;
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

// The selection tables. Each row gives, for one population of a channel, the configuration
// where the channel's two DIMMs alternate (Interleaved set) and the one used elsewhere (the
// rest of DIMM L, or a channel whose DIMMs lie one after the other). A population no row lists
// gets configuration 0.
constexpr UINT8 kAnyCount = 0xFF;  // the row holds for any DIMM count
constexpr UINT8 kAnyRank = 0xFF;   // the row holds whether DIMM L is single- or dual-rank

struct SelectionRow {
  UINT8 DimmCount;       // 1 or 2, or kAnyCount
  UINT8 RankCount;       // 1 to 4 ranks in the channel
  UINT8 DimmLDualRank;   // 0, 1, or kAnyRank
  UINT8 Interleaved;     // configuration where the DIMMs alternate
  UINT8 NotInterleaved;  // configuration elsewhere
};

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

// Without rank interleaving each memory type has one configuration.
constexpr UINT8 kDdr3WithoutRankInterleave = 42;
constexpr UINT8 kDdr4WithoutRankInterleave = 40;
constexpr UINT8 kLowPowerWithoutRankInterleave = 48;

constexpr UINT32 kFirstDdr4Configuration = 20;
constexpr UINT32 kLastDdr4Configuration = 41;
constexpr UINT32 kFirstLowPowerConfiguration = 44;

// Every configuration of a memory type (DDR3 0-19, 42, 43; DDR4 20-41; the low-power types
// 44-49) has the same row bits (DDR4 17, DDR3 16, the low-power types 15), so whether a DIMM's
// rows fit the row field does not depend on where in the channel an address falls.
constexpr bool RowBitsAgreeWithinEachType() {
  for (UINT32 Configuration = 0; Configuration < kMapConfigurationCount; ++Configuration) {
    UINT32 SameType = kDdr3WithoutRankInterleave;
    if (Configuration >= kFirstDdr4Configuration && Configuration <= kLastDdr4Configuration) {
      SameType = kDdr4WithoutRankInterleave;
    } else if (Configuration >= kFirstLowPowerConfiguration) {
      SameType = kLowPowerWithoutRankInterleave;
    }
    if (kConfigurationPlans.Plans[Configuration].RowBits !=
        kConfigurationPlans.Plans[SameType].RowBits) {
      return false;
    }
  }
  return true;
}
static_assert(RowBitsAgreeWithinEachType(), "one row field per memory type");

// Finds a population's row. Every call names its table, so the search unrolls into compares
// against constants.
template <UINT32 RowCount>
DECODE_STEP UINT8 LookUpConfiguration(const SelectionRow (&Table)[RowCount], UINT16 DimmCount,
                                      UINT16 RankCount, bool DimmLDualRank, bool Interleaved) {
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

DECODE_STEP UINT8 SelectDdr3(UINT16 DimmCount, UINT16 RankCount, bool DimmLDualRank,
                             UINT16 HighDensityX8Count, bool DimmLHighDensity,
                             UINT16 DimmLWidthBits, bool Interleaved) {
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

DECODE_STEP UINT8 SelectDdr4(UINT16 DimmCount, UINT16 RankCount, bool DimmLDualRank,
                             UINT16 DimmLWidthBits, bool SameWidth, bool Interleaved) {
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

DECODE_STEP UINT8 SelectLowPower(UINT16 RankCount, UINT16 DimmLWidthBits, bool Interleaved) {
  if (DimmLWidthBits == 16) {
    return LookUpConfiguration(kLowPowerX16, 1, RankCount, false, Interleaved);
  }
  if (DimmLWidthBits == 32) {
    return LookUpConfiguration(kLowPowerX32, 1, RankCount, false, Interleaved);
  }
  return 0;
}

DECODE_STEP UINT8 SelectConfiguration(UINT16 DdrType, UINT16 DimmCount, UINT16 RankCount,
                                      bool DimmLDualRank, UINT16 HighDensityX8Count,
                                      bool DimmLHighDensity, UINT16 DimmLWidthBits, bool SameWidth,
                                      bool RankInterleave, bool Interleaved) {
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

DECODE_STEP UINT32 BitOf(const DecodeServices* Services, UINT64 Value, UINT32 Position) {
  return static_cast<UINT32>(Services->RShiftU64(Value, Position) & 1);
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

DECODE_STEP MemoryMap MaskMemoryMap(const DecodeServices* Services,
                                    const AddressDecodeRegisters& Registers) {
  MemoryMap Map;
  Map.Tolud = Registers.Tolud & kToludMask;
  Map.RemapBase = Registers.RemapBase & kMemoryMapMask;
  Map.RemapLimit = (Registers.RemapLimit & kMemoryMapMask) | kRemapLimitLowBits;
  Map.Tom = Registers.Tom & kMemoryMapMask;
  Map.RemapActive = Map.RemapLimit > Map.RemapBase;

  // Only the low-power type of three-quarter density devices compares Tom with the total.
  const UINT32 Inter = Registers.InterChannelDecode;
  Map.ThreeQuarter = false;
  if (RegisterField(Inter, 0, kDdrTypeMask) == kDdrTypeLpddr3) {
    const UINT32 ChannelL = RegisterBit(Inter, kChannelLMapBit) ? 1 : 0;
    const UINT32 ChannelLDimms = Registers.DimmDecode[ChannelL];
    const UINT64 TotalGb = RegisterField(ChannelLDimms, kDimmLSizeShift, kDimmSizeMask) +
                           RegisterField(ChannelLDimms, kDimmSSizeShift, kDimmSizeMask) +
                           RegisterField(Inter, kChannelSSizeShift, kChannelSSizeMask);
    const UINT64 TotalBytes = Services->LShiftU64(TotalGb, kGbByteShift);
    Map.ThreeQuarter =
        Map.Tom == Services->DivU64x64Remainder(Services->MultU64x32(TotalBytes, 3), 4, nullptr);
  }
  return Map;
}

DECODE_STEP ChannelControls ReadControls(UINT32 Intra) {
  ChannelControls Controls;
  Controls.RankInterleave = RegisterBit(Intra, kRankInterleaveBit);
  Controls.EnhancedInterleave = RegisterBit(Intra, kEnhancedInterleaveBit);
  Controls.HighOrderRankInterleave = RegisterBit(Intra, kHighOrderRankInterleaveBit);
  Controls.HighOrderRankBit = RegisterField(Intra, kHighOrderRankBitShift, kHighOrderRankBitMask);
  Controls.DimmLMap = RegisterBit(Intra, kDimmLMapBit) ? 1 : 0;
  return Controls;
}

DECODE_STEP SelectedDimm DimmOf(const ChannelGeometry& Geometry, UINT32 LogicalDimm) {
  // Field by field, so the compiler can pick without a branch: which DIMM an address falls in
  // follows its low bits.
  const bool DimmS = (LogicalDimm & 1) != 0;
  SelectedDimm Dimm;
  Dimm.Lines = DimmS ? Geometry.DimmSLines : Geometry.DimmLLines;
  Dimm.DualRank = DimmS ? Geometry.DimmSDualRank : Geometry.DimmLDualRank;
  Dimm.HighDensity = DimmS ? Geometry.DimmSHighDensity : Geometry.DimmLHighDensity;
  Dimm.WidthBits = DimmS ? Geometry.DimmSWidthBits : Geometry.DimmLWidthBits;
  return Dimm;
}

DECODE_STEP UINT8 SelectFor(UINT32 DdrType, const ChannelGeometry& Geometry, bool RankInterleave,
                            bool Interleaved) {
  return SelectConfiguration(static_cast<UINT16>(DdrType), Geometry.DimmCount, Geometry.RankCount,
                             Geometry.DimmLDualRank, Geometry.HighDensityX8Count,
                             Geometry.DimmLHighDensity, Geometry.DimmLWidthBits, Geometry.SameWidth,
                             RankInterleave, Interleaved);
}

DECODE_STEP UINT8 RefineFor(UINT8 Configuration, const SelectedDimm& Dimm) {
  return RefineConfiguration(Configuration, Dimm.DualRank, Dimm.HighDensity, Dimm.WidthBits);
}

// Copies a configuration's rows; without enhanced interleaving there are no partners.
DECODE_STEP VOID LoadRows(const DecodeServices* Services, UINT8 Configuration, bool WithHash,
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

// The rows a memory type's row field can name (all its configurations have the same row bits).
DECODE_STEP UINT32 RowFieldRows(UINT32 DdrType) {
  switch (DdrType) {
    case kDdrTypeDdr4:
      return 1u << kConfigurationPlans.Plans[kDdr4WithoutRankInterleave].RowBits;
    case kDdrTypeDdr3:
      return 1u << kConfigurationPlans.Plans[kDdr3WithoutRankInterleave].RowBits;
    default:
      return 1u << kConfigurationPlans.Plans[kLowPowerWithoutRankInterleave].RowBits;
  }
}

// A DIMM whose rows outnumber what the row field can name has address bits that no coordinate
// holds: two addresses would share one row. Nothing in such a DIMM is translated.
DECODE_STEP bool RowsFitRowField(UINT32 DdrType, const SelectedDimm& Dimm) {
  return RowsPerRank(DdrType, Dimm) <= RowFieldRows(DdrType);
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

DECODE_STEP UINT64 LowBits(const DecodeServices* Services, UINT64 Value, UINT32 Count) {
  return Value & (Services->LShiftU64(1, Count) - 1);
}

// Removes bit Position from Value: the bits above move down by one.
DECODE_STEP UINT64 RemoveBit(const DecodeServices* Services, UINT64 Value, UINT32 Position) {
  return Services->LShiftU64(Services->RShiftU64(Value, Position + 1), Position) |
         LowBits(Services, Value, Position);
}

// Opens a zero bit at Position: the bits from Position up move up by one.
DECODE_STEP UINT64 InsertZeroBit(const DecodeServices* Services, UINT64 Value, UINT32 Position) {
  return Services->LShiftU64(Services->RShiftU64(Value, Position), Position + 1) |
         LowBits(Services, Value, Position);
}

DECODE_STEP UINT32 Parity14(UINT64 Value) {
  return static_cast<UINT32>(__builtin_parity(static_cast<UINT32>(Value) & 0x3FFF));
}

// The plan of the configuration whose rows were copied (byte 0 holds the row's own number).
DECODE_STEP const ConfigurationPlan& PlanOf(const ConfigurationRows& Rows) {
  return kConfigurationPlans.Plans[Rows.Bits[kBitMapNumber] % kMapConfigurationCount];
}

// Reads a field out of a DIMM address, a run of positions at a time.
DECODE_STEP UINT32 ExtractField(const DecodeServices* Services, UINT64 DimmAddress,
                                const FieldPlan& Plan) {
  UINT32 Value = 0;
  for (UINT32 i = 0; i < Plan.RunCount; ++i) {
    const FieldRun& Run = Plan.Runs[i];
    Value |= static_cast<UINT32>(Services->RShiftU64(DimmAddress, Run.Position) &
                                 ((1u << Run.Length) - 1))
             << Run.FirstBit;
  }
  return Value;
}

// The inverse on line values: ORs the field's bits into Line at their positions less 6 (an
// in-line plan, without the byte-offset positions).
DECODE_STEP VOID DepositField(const DecodeServices* Services, UINT64* Line, UINT32 Value,
                              const FieldPlan& Plan) {
  for (UINT32 i = 0; i < Plan.RunCount; ++i) {
    const FieldRun& Run = Plan.Runs[i];
    *Line |= Services->LShiftU64((Value >> Run.FirstBit) & ((1u << Run.Length) - 1),
                                 Run.Position - kLineShift);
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
DECODE_STEP UINT32 CoordinateBit(const DecodeServices* Services, UINT64 DimmAddress,
                                 UINT32 Position, UINT32 Partner) {
  if (Position == 0) {
    return 0;
  }
  UINT32 Bit = BitOf(Services, DimmAddress, Position);
  if (Partner != 0) {
    Bit ^= BitOf(Services, DimmAddress, Partner);
  }
  return Bit;
}

// Remap window and MMIO hole: system address -> memory address. False for the hole.
DECODE_STEP bool SystemToMemory(const MemoryMap& Map, UINT64 SystemAddress, UINT64* MemoryAddress) {
  if (!Map.RemapActive) {
    *MemoryAddress = SystemAddress;
    return true;
  }
  if (SystemAddress >= Map.RemapBase && SystemAddress <= Map.RemapLimit) {
    *MemoryAddress = SystemAddress - Map.RemapBase + Map.Tolud;
    return true;
  }
  if (SystemAddress >= Map.Tolud && SystemAddress <= Map.Tolud + (Map.RemapLimit - Map.RemapBase)) {
    return false;
  }
  *MemoryAddress = SystemAddress;
  return true;
}

// Channel selection: memory line -> channel-local line and logical channel.
DECODE_STEP bool SelectChannel(const DecodeServices* Services,
                               const AddressDecodeRegisters& Registers, const MemoryMap& Map,
                               UINT64* Line, UINT32* LogicalChannel) {
  const UINT32 Inter = Registers.InterChannelDecode;
  const UINT64 TomLines = Services->RShiftU64(Map.Tom, kLineShift);
  const UINT64 ChannelSLines = Services->LShiftU64(
      RegisterField(Inter, kChannelSSizeShift, kChannelSSizeMask), kLinesPerGbShift);
  if (RegisterBit(Inter, kStackedModeBit)) {
    if (*Line >= TomLines) {
      return false;
    }
    const UINT64 Boundary =
        Services->LShiftU64(Services->LShiftU64(1, kLinesPerGbShift),
                            RegisterField(Inter, kStackedBoundaryShift, kStackedBoundaryMask));
    const UINT32 Above = *Line >= Boundary ? 1 : 0;
    if (Above != 0) {
      *Line -= Boundary;
    }
    *LogicalChannel = Above ^ (RegisterBit(Inter, kStackedModeSwapBit) ? 1 : 0);
    return true;
  }
  if (*Line < Services->LShiftU64(ChannelSLines, 1)) {
    UINT64 Working = *Line;
    if (RegisterBit(Registers.ChannelHash, kHashEnableBit)) {
      const UINT32 Lsb = RegisterField(Registers.ChannelHash, kHashLsbShift, kHashLsbMask);
      const UINT64 Mask = RegisterField(Registers.ChannelHash, kHashMaskShift, kHashMaskMask) |
                          Services->LShiftU64(1, Lsb);
      *LogicalChannel = Parity14(Working & Mask);
      Working &= ~Services->LShiftU64(1, Lsb);
      Working |= Services->LShiftU64(Working & 1, Lsb);
    } else {
      *LogicalChannel = static_cast<UINT32>(Working & 1);
    }
    *Line = Services->RShiftU64(Working, 1);
    return true;
  }
  if (*Line >= TomLines) {
    return false;
  }
  *LogicalChannel = 0;
  *Line -= ChannelSLines;
  return true;
}

// Rank, bank group, bank and row where the rank is one high DIMM-address bit.
DECODE_STEP VOID DecodeHighOrder(const DecodeServices* Services, UINT64 DimmAddress,
                                 const HighOrderLayout& Layout, const ChannelControls& Controls,
                                 const SelectedDimm& Dimm, Coordinates* Out) {
  const bool Xor = Controls.EnhancedInterleave;
  const UINT32 RankPosition = kHighOrderRankBase + Controls.HighOrderRankBit;
  Out->Rank = static_cast<UINT16>(BitOf(Services, DimmAddress, RankPosition));
  Out->BankGroup = static_cast<UINT16>(
      CoordinateBit(Services, DimmAddress, Layout.BankGroup0, Xor ? Layout.BankGroup0Partner : 0) |
      (CoordinateBit(Services, DimmAddress, Layout.BankGroup1, Xor ? Layout.BankGroup1Partner : 0)
       << 1));
  Out->Bank = static_cast<UINT16>(
      CoordinateBit(Services, DimmAddress, Layout.Bank0, Xor ? Layout.Bank0Partner : 0) |
      (CoordinateBit(Services, DimmAddress, Layout.Bank1, Xor ? Layout.Bank1Partner : 0) << 1));
  const UINT32 Row = static_cast<UINT32>(
      RemoveBit(Services, static_cast<UINT32>(Services->RShiftU64(DimmAddress, Layout.RowStart)),
                RankPosition - Layout.RowStart));
  Out->Row =
      Row &
      RowMask(static_cast<UINT32>(Services->RShiftU64(Dimm.Lines, Layout.RowStart - kLineShift)));
}

// Rank, bank group, bank and row from the configuration's bit positions. False for a
// dual-rank DIMM without rank interleaving whose size has no top rank bit.
DECODE_STEP bool DecodeTableLayout(const DecodeServices* Services, UINT64 DimmAddress,
                                   const ConfigurationRows& Rows, UINT32 DdrType,
                                   const ChannelControls& Controls, const SelectedDimm& Dimm,
                                   Coordinates* Out) {
  const UINT8* Bits = Rows.Bits;
  const UINT8* Hash = Rows.Hash;
  if (Controls.RankInterleave) {
    Out->Rank = static_cast<UINT16>(
        CoordinateBit(Services, DimmAddress, Bits[kBitMapRank], Hash[kHashRank]));
  } else if (Dimm.DualRank) {
    const UINT32 Top = TopRankBit(Dimm.Lines);
    if (Top == 0) {
      return false;
    }
    Out->Rank = static_cast<UINT16>(BitOf(Services, DimmAddress, Top));
  } else {
    Out->Rank = 0;
  }
  Out->BankGroup = static_cast<UINT16>(
      CoordinateBit(Services, DimmAddress, Bits[kBitMapBankGroup0], Hash[kHashBankGroup0]) |
      (CoordinateBit(Services, DimmAddress, Bits[kBitMapBankGroup1], Hash[kHashBankGroup1]) << 1));
  Out->Bank = static_cast<UINT16>(
      CoordinateBit(Services, DimmAddress, Bits[kBitMapBank0], Hash[kHashBank0]) |
      (CoordinateBit(Services, DimmAddress, Bits[kBitMapBank1], Hash[kHashBank1]) << 1));
  const UINT32 Row = ExtractField(Services, DimmAddress, PlanOf(Rows).Row);
  const UINT32 Shift = RowBase(DdrType, Dimm) + (Dimm.DualRank ? 1 : 0);
  Out->Row = Row & RowMask(Dimm.Lines >> Shift);
  return true;
}

DECODE_STEP UINT16 DecodeColumn(const DecodeServices* Services, UINT64 DimmAddress,
                                const ConfigurationRows& Rows) {
  UINT32 Column = ExtractField(Services, DimmAddress, PlanOf(Rows).Column);
  Column |=
      CoordinateBit(Services, DimmAddress, Rows.Bits[kBitMapColumn10], Rows.Hash[kHashColumn10])
      << 10;
  return static_cast<UINT16>(Column);
}

DECODE_STEP bool SystemToDramCore(const DecodeServices* Services, UINT64 SystemAddress,
                                  const AddressDecodeRegisters& Registers, Coordinates* Out) {
  const MemoryMap Map = MaskMemoryMap(Services, Registers);
  const UINT32 DdrType = RegisterField(Registers.InterChannelDecode, 0, kDdrTypeMask);

  UINT64 MemoryAddress = 0;
  if (!SystemToMemory(Map, SystemAddress, &MemoryAddress)) {
    return false;
  }
  UINT64 Line = Services->RShiftU64(MemoryAddress, kLineShift);
  UINT32 LogicalChannel = 0;
  if (!SelectChannel(Services, Registers, Map, &Line, &LogicalChannel)) {
    return false;
  }
  const UINT32 Channel =
      LogicalChannel ^ (RegisterBit(Registers.InterChannelDecode, kChannelLMapBit) ? 1 : 0);
  Out->Channel = static_cast<UINT16>(Channel);
  const ChannelGeometry Geometry = DeriveGeometry(Registers.DimmDecode[Channel]);
  const ChannelControls Controls = ReadControls(Registers.IntraChannelDecode[Channel]);
  const UINT64 ByteOffset = SystemAddress & ((1u << kLineShift) - 1);

  // First choice, made as if the address were in the region where the DIMMs alternate. The
  // DIMMs alternate only where that configuration has a DIMM-select bit; elsewhere they lie
  // one after the other.
  const UINT8 First = SelectFor(DdrType, Geometry, Controls.RankInterleave, true);
  const UINT32 SelectPosition =
      Controls.RankInterleave ? DramBitMapTable[First][kBitMapDimmSelect] : 0;
  const UINT32 SelectPartner = Controls.RankInterleave && Controls.EnhancedInterleave
                                   ? DramHashTable[First][kHashDimmSelect]
                                   : 0;
  const UINT64 DimmSLines = Geometry.DimmSLines;
  const UINT64 DimmLLines = Geometry.DimmLLines;

  UINT64 DimmAddress = Services->LShiftU64(Line, kLineShift) | ByteOffset;
  UINT8 Configuration;
  UINT32 LogicalDimm;
  bool InAlternatingRegion = false;
  if (SelectPosition != 0 && Line < Services->LShiftU64(DimmSLines, 1)) {
    Configuration = First;
    LogicalDimm = CoordinateBit(Services, DimmAddress, SelectPosition, SelectPartner);
    InAlternatingRegion = true;
  } else if (SelectPosition != 0) {
    if (Line >= DimmLLines + DimmSLines) {
      return false;
    }
    Configuration = SelectFor(DdrType, Geometry, Controls.RankInterleave, false);
    LogicalDimm = 0;
    Line -= DimmSLines;
  } else {
    // A first choice without a DIMM-select bit is the same for both halves of the channel.
    Configuration = First;
    if (Line < DimmLLines) {
      LogicalDimm = 0;
    } else if (Line < DimmLLines + DimmSLines) {
      LogicalDimm = 1;
      Line -= DimmLLines;
    } else {
      return false;
    }
  }
  Out->Dimm = static_cast<UINT16>(LogicalDimm ^ Controls.DimmLMap);
  DimmAddress = Services->LShiftU64(Line, kLineShift) | ByteOffset;

  const SelectedDimm Dimm = DimmOf(Geometry, LogicalDimm);
  const UINT8 Final = RefineFor(Configuration, Dimm);
  if (!RowsFitRowField(DdrType, Dimm)) {
    return false;
  }
  ConfigurationRows Rows;
  LoadRows(Services, Final, Controls.EnhancedInterleave, &Rows);

  UINT64 ColumnSource = DimmAddress;
  if (Dimm.DualRank && Controls.HighOrderRankInterleave) {
    // The high-order layout works on the DIMM's own address: in the alternating region the
    // DIMM-select bit is not part of it.
    const UINT64 Local =
        InAlternatingRegion ? RemoveBit(Services, DimmAddress, SelectPosition) : DimmAddress;
    DecodeHighOrder(Services, Local, HighOrderLayoutFor(DdrType, Dimm, Rows), Controls, Dimm, Out);
    ColumnSource = Local;
  } else if (!DecodeTableLayout(Services, DimmAddress, Rows, DdrType, Controls, Dimm, Out)) {
    return false;
  }
  Out->Column = DecodeColumn(Services, ColumnSource, Rows);

  if (Map.ThreeQuarter && (Out->Row & kThreeQuarterRowBits) == kThreeQuarterRowBits) {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// DRAM coordinates -> system address. Line values are channel-local line numbers; a table
// position p is line bit p - 6.

struct DramInput {
  UINT32 LogicalDimm;
  UINT32 Rank;
  UINT32 BankGroup;
  UINT32 Bank;
  UINT32 Row;
  UINT32 Column;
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

DECODE_STEP VOID PlaceColumns(const DecodeServices* Services, UINT64* Line,
                              const ConfigurationRows& Rows, UINT32 Column) {
  DepositField(Services, Line, Column, PlanOf(Rows).ColumnInLine);
}

DECODE_STEP VOID PlaceColumn10(const DecodeServices* Services, UINT64* Line,
                               const ConfigurationRows& Rows, UINT32 Column) {
  PlaceBit(Services, Line, (Column >> 10) & 1, Rows.Bits[kBitMapColumn10],
           Rows.Hash[kHashColumn10]);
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

// A coordinate of up to two bits (bank, bank group, rank) fits a layout when each bit it sets
// has a position there: a bit without one would be dropped, and two coordinates would name one
// address.
DECODE_STEP bool TwoBitsHavePlaces(UINT32 Value, UINT32 Bit0Position, UINT32 Bit1Position) {
  return ((Value & 1) == 0 || Bit0Position != 0) && ((Value & 2) == 0 || Bit1Position != 0);
}

// Table layout. With SelectPosition != 0 (first pass of an alternating channel), the DIMM-select
// bit is placed while the line lies in the alternating region.
DECODE_STEP UINT64 BuildTableLayout(const DecodeServices* Services, const ConfigurationRows& Rows,
                                    const ChannelControls& Controls, const SelectedDimm& Dimm,
                                    UINT64 DimmSLines, bool PlaceSelect, const DramInput& Input) {
  const UINT8* Bits = Rows.Bits;
  const UINT8* Hash = Rows.Hash;
  UINT64 Line = 0;
  PlaceColumns(Services, &Line, Rows, Input.Column);
  DepositField(Services, &Line, Input.Row, PlanOf(Rows).RowInLine);
  if (PlaceSelect && Line < Services->LShiftU64(DimmSLines, 1)) {
    PlaceBit(Services, &Line, Input.LogicalDimm, Bits[kBitMapDimmSelect], Hash[kHashDimmSelect]);
  }
  PlaceBit(Services, &Line, Input.Bank & 1, Bits[kBitMapBank0], Hash[kHashBank0]);
  PlaceBit(Services, &Line, (Input.Bank >> 1) & 1, Bits[kBitMapBank1], Hash[kHashBank1]);
  PlaceBit(Services, &Line, Input.BankGroup & 1, Bits[kBitMapBankGroup0], Hash[kHashBankGroup0]);
  PlaceBit(Services, &Line, (Input.BankGroup >> 1) & 1, Bits[kBitMapBankGroup1],
           Hash[kHashBankGroup1]);
  if (!Controls.RankInterleave) {
    if (Input.Rank != 0) {
      Line |= Dimm.Lines >> 1;
    }
  } else {
    PlaceBit(Services, &Line, Input.Rank, Bits[kBitMapRank], Hash[kHashRank]);
  }
  PlaceColumn10(Services, &Line, Rows, Input.Column);
  return Line;
}

// High-order rank layout, on the DIMM's own line numbers.
DECODE_STEP UINT64 BuildHighOrder(const DecodeServices* Services, const ConfigurationRows& Rows,
                                  const HighOrderLayout& Layout, const ChannelControls& Controls,
                                  const DramInput& Input) {
  const UINT32 RankPosition = kHighOrderRankBase + Controls.HighOrderRankBit;
  const UINT64 Row = InsertZeroBit(Services, Input.Row, RankPosition - Layout.RowStart);
  UINT64 Line = Services->LShiftU64(Row, Layout.RowStart - kLineShift);
  PlaceBit(Services, &Line, Input.Rank, RankPosition, 0);
  PlaceBit(Services, &Line, Input.Bank & 1, Layout.Bank0, 0);
  PlaceBit(Services, &Line, (Input.Bank >> 1) & 1, Layout.Bank1, 0);
  PlaceBit(Services, &Line, Input.BankGroup & 1, Layout.BankGroup0, 0);
  PlaceBit(Services, &Line, (Input.BankGroup >> 1) & 1, Layout.BankGroup1, 0);
  PlaceColumns(Services, &Line, Rows, Input.Column);
  PlaceColumn10(Services, &Line, Rows, Input.Column);
  if (Controls.EnhancedInterleave) {
    const UINT8 Positions[4] = {Layout.Bank0, Layout.Bank1, Layout.BankGroup0, Layout.BankGroup1};
    const UINT8 Partners[4] = {Layout.Bank0Partner, Layout.Bank1Partner, Layout.BankGroup0Partner,
                               Layout.BankGroup1Partner};
    for (UINT32 i = 0; i < 4; ++i) {
      if (Positions[i] != 0 && Partners[i] != 0) {
        Line ^= Services->LShiftU64(BitOf(Services, Line, Partners[i] - kLineShift),
                                    Positions[i] - kLineShift);
      }
    }
  }
  return Line;
}

// Builds the DIMM line for one configuration; in the first pass of an alternating channel the
// result includes the DIMM-select bit. False when the bank, the bank group or an interleaved
// rank sets a bit the layout has no place for.
DECODE_STEP bool BuildLine(const DecodeServices* Services, UINT32 DdrType, UINT8 Configuration,
                           const ChannelControls& Controls, const SelectedDimm& Dimm,
                           UINT64 DimmSLines, UINT32 SelectPosition, const DramInput& Input,
                           UINT64* Line) {
  ConfigurationRows Rows;
  LoadRows(Services, Configuration, Controls.EnhancedInterleave, &Rows);
  if (!(Dimm.DualRank && Controls.HighOrderRankInterleave)) {
    const UINT32 Used = Input.Bank << kPlanBankShift | Input.BankGroup << kPlanBankGroupShift |
                        (Controls.RankInterleave ? Input.Rank << kPlanRankShift : 0);
    if ((Used & ~static_cast<UINT32>(PlanOf(Rows).CoordinateBits)) != 0) {
      return false;
    }
    *Line =
        BuildTableLayout(Services, Rows, Controls, Dimm, DimmSLines, SelectPosition != 0, Input);
    return true;
  }
  const HighOrderLayout& Layout = HighOrderLayoutFor(DdrType, Dimm, Rows);
  if (!TwoBitsHavePlaces(Input.Bank, Layout.Bank0, Layout.Bank1) ||
      !TwoBitsHavePlaces(Input.BankGroup, Layout.BankGroup0, Layout.BankGroup1)) {
    return false;
  }
  UINT64 DimmLine = BuildHighOrder(Services, Rows, Layout, Controls, Input);
  if (SelectPosition != 0) {
    DimmLine = InsertZeroBit(Services, DimmLine, SelectPosition - kLineShift);
    if (DimmLine < Services->LShiftU64(DimmSLines, 1)) {
      PlaceBit(Services, &DimmLine, Input.LogicalDimm, SelectPosition, Rows.Hash[kHashDimmSelect]);
    }
  }
  *Line = DimmLine;
  return true;
}

// Channel line -> memory line.
DECODE_STEP UINT64 UnselectChannel(const DecodeServices* Services,
                                   const AddressDecodeRegisters& Registers, UINT64 Line,
                                   UINT32 LogicalChannel) {
  const UINT32 Inter = Registers.InterChannelDecode;
  const UINT64 ChannelSLines = Services->LShiftU64(
      RegisterField(Inter, kChannelSSizeShift, kChannelSSizeMask), kLinesPerGbShift);
  if (RegisterBit(Inter, kStackedModeBit)) {
    const UINT32 Above = LogicalChannel ^ (RegisterBit(Inter, kStackedModeSwapBit) ? 1 : 0);
    return Line +
           Services->LShiftU64(Services->LShiftU64(Above, kLinesPerGbShift),
                               RegisterField(Inter, kStackedBoundaryShift, kStackedBoundaryMask));
  }
  if (Line >= ChannelSLines) {
    return Line + ChannelSLines;
  }
  UINT64 Doubled = Services->LShiftU64(Line, 1);
  if (!RegisterBit(Registers.ChannelHash, kHashEnableBit)) {
    return Doubled | LogicalChannel;
  }
  const UINT32 Lsb = RegisterField(Registers.ChannelHash, kHashLsbShift, kHashLsbMask);
  const UINT64 LsbBit = Services->LShiftU64(1, Lsb);
  Doubled = (Doubled & ~static_cast<UINT64>(1)) | (Services->RShiftU64(Doubled, Lsb) & 1);
  Doubled &= ~LsbBit;
  const UINT32 Parity =
      Parity14(Doubled & RegisterField(Registers.ChannelHash, kHashMaskShift, kHashMaskMask));
  return Doubled | Services->LShiftU64(Parity ^ LogicalChannel, Lsb);
}

// Whether the decode sends SystemAddress to these coordinates. The address built from them can
// belong to another location: memory hidden by a remap window that overlaps other addresses,
// lines of a channel beyond its part of the map (above a stacked boundary smaller than the
// lower channel, or beyond channel S's share of the interleaved region), and registers the
// controller would never hold (a DIMM S larger than DIMM L, a population no map configuration
// is meant for). Such coordinates have no system address.
DECODE_STEP bool DecodesTo(const DecodeServices* Services, UINT64 SystemAddress,
                           const AddressDecodeRegisters& Registers, UINT16 Channel, UINT16 DimmSlot,
                           UINT16 Rank, UINT16 BankGroup, UINT16 Bank, UINT32 Row, UINT16 Column) {
  Coordinates At = {};
  return SystemToDramCore(Services, SystemAddress, Registers, &At) && At.Channel == Channel &&
         At.Dimm == DimmSlot && At.Rank == Rank && At.BankGroup == BankGroup && At.Bank == Bank &&
         At.Row == Row && At.Column == Column;
}

DECODE_STEP bool DramToSystemCore(const DecodeServices* Services, UINT16 Channel, UINT16 DimmSlot,
                                  UINT16 Rank, UINT16 BankGroup, UINT16 Bank, UINT32 Row,
                                  UINT16 Column, const AddressDecodeRegisters& Registers,
                                  UINT64* Out) {
  const MemoryMap Map = MaskMemoryMap(Services, Registers);
  const UINT32 DdrType = RegisterField(Registers.InterChannelDecode, 0, kDdrTypeMask);

  if (Channel > 1 || DimmSlot > 1) {
    return false;
  }
  const UINT32 Intra = Registers.IntraChannelDecode[Channel];
  const ChannelControls Controls = ReadControls(Intra);
  const ChannelGeometry Geometry = DeriveGeometry(Registers.DimmDecode[Channel]);
  DramInput Input = {DimmSlot ^ Controls.DimmLMap, Rank, BankGroup, Bank, Row, Column};
  const SelectedDimm Dimm = DimmOf(Geometry, Input.LogicalDimm);
  if (Dimm.Lines == 0 || Rank > 1 || (Rank == 1 && !Dimm.DualRank)) {
    return false;
  }
  // Two bits each; whether the configuration has a place for the bank-group bit 1 is checked
  // where the line is built.
  if (BankGroup > kTwoBitCoordinateMax || Bank > kTwoBitCoordinateMax) {
    return false;
  }
  const UINT32 ColumnBits = ColumnBitCount(DdrType, Dimm);
  if (Row >= AcceptedRowCount(DdrType, Dimm, ColumnBits) || Column >= (1u << ColumnBits)) {
    return false;
  }
  if (Map.ThreeQuarter && (Row & kThreeQuarterRowBits) == kThreeQuarterRowBits) {
    return false;
  }
  const bool HighOrder = Dimm.DualRank && Controls.HighOrderRankInterleave;
  if (Dimm.DualRank && !HighOrder && !Controls.RankInterleave && TopRankBit(Dimm.Lines) == 0) {
    return false;  // no top rank bit: the forward direction places nothing in this DIMM
  }

  const UINT64 DimmSLines = Geometry.DimmSLines;
  const UINT8 First = RefineFor(SelectFor(DdrType, Geometry, Controls.RankInterleave, true), Dimm);
  if (!RowsFitRowField(DdrType, Dimm)) {
    return false;
  }
  const UINT32 SelectPosition =
      Controls.RankInterleave ? DramBitMapTable[First][kBitMapDimmSelect] : 0;
  UINT64 Line;
  if (SelectPosition == 0) {
    // DIMMs one after the other; the first choice serves both halves of the channel.
    if (!BuildLine(Services, DdrType, First, Controls, Dimm, DimmSLines, 0, Input, &Line)) {
      return false;
    }
    if (Input.LogicalDimm != 0) {
      Line += Geometry.DimmLLines;
    }
  } else {
    if (!BuildLine(Services, DdrType, First, Controls, Dimm, DimmSLines, SelectPosition, Input,
                   &Line)) {
      return false;
    }
    if (Line >= Services->LShiftU64(DimmSLines, 1)) {
      const UINT8 Second =
          RefineFor(SelectFor(DdrType, Geometry, Controls.RankInterleave, false), Dimm);
      if (!BuildLine(Services, DdrType, Second, Controls, Dimm, DimmSLines, 0, Input, &Line)) {
        return false;
      }
      Line += DimmSLines;
    }
  }

  const UINT32 LogicalChannel =
      Channel ^ (RegisterBit(Registers.InterChannelDecode, kChannelLMapBit) ? 1 : 0);
  Line = UnselectChannel(Services, Registers, Line, LogicalChannel);

  const UINT64 MemoryAddress = Services->LShiftU64(Line, kLineShift);
  UINT64 SystemAddress = MemoryAddress;
  if (Map.RemapActive && MemoryAddress >= Map.Tolud &&
      MemoryAddress <= Map.Tolud + (Map.RemapLimit - Map.RemapBase)) {
    SystemAddress = MemoryAddress - Map.Tolud + Map.RemapBase;
  }
  SystemAddress |= Services->LShiftU64(Column & 7, 3);
  if (MemoryAddress >= Map.Tom) {
    *Out = SystemAddress;
    return false;
  }
  if (!DecodesTo(Services, SystemAddress, Registers, Channel, DimmSlot, Rank, BankGroup, Bank, Row,
                 Column)) {
    return false;
  }
  *Out = SystemAddress;
  return true;
}

}  // namespace

UINT32 DimmRowCount(UINT32 DdrType, UINT32 DimmLines, bool DualRank, bool HighDensity,
                    UINT16 WidthBits) {
  const SelectedDimm Dimm = {DimmLines, DualRank, HighDensity, WidthBits};
  return RowsPerRank(DdrType, Dimm);
}

VOID DimmCoordinateLimits(UINT32 DdrType, UINT32 DimmLines, bool DualRank, bool HighDensity,
                          UINT16 WidthBits, UINT32* RowCount, UINT32* ColumnBits) {
  const SelectedDimm Dimm = {DimmLines, DualRank, HighDensity, WidthBits};
  *ColumnBits = ColumnBitCount(DdrType, Dimm);
  *RowCount = AcceptedRowCount(DdrType, Dimm, *ColumnBits);
}

UINT32 RowFieldRowCount(UINT32 DdrType) {
  return RowFieldRows(DdrType);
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
