// The address-map model: the constant bit-map tables, the per-channel geometry and the choice
// of map configuration for a DIMM population.
#include "driver/address_translation/address_translation.h"

// One row per map configuration, with 35 entries: the row number, six select, rank and bank
// entries, 17 row bits and 11 column bits, the highest bit first. The first entry repeats the
// row's index, which makes a misplaced row easy to spot. SelectMapConfiguration and
// RefineMapConfiguration return these numbers as literals, so inserting or moving a row means
// changing both functions as well.
const UINT8 DramBitMapTable[kMapConfigurationCount][kBitMapRowSize] = {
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

// Parallel to DramBitMapTable: the same configuration number names the matching row in both, and
// both have kMapConfigurationCount rows. Each row starts with its own number, and two rows share a
// source line. The order of the select, rank and bank entries is the same as above, but only
// column 10 follows them.
const UINT8 DramHashTable[kMapConfigurationCount][kHashRowSize] = {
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

// Turns the DIMM population register into the inputs of SelectMapConfiguration. Sizes, widths and
// flag bits are extracted first, and the counts and comparisons are then derived from them, so the
// order of the two halves matters.
ChannelGeometry DeriveChannelGeometry(UINT32 IntraChannelDecode, UINT32 DimmDecode) {
  (void)IntraChannelDecode;  // the geometry depends on the population only
  ChannelGeometry Geometry = {};
  // The size fields count whole gigabytes. Zero means the DIMM is absent, and the presence tests
  // below rely on that.
  const UINT32 DimmLSize = RegisterField(DimmDecode, kDimmLSizeShift, kDimmSizeMask);
  const UINT32 DimmSSize = RegisterField(DimmDecode, kDimmSSizeShift, kDimmSizeMask);
  // Converts gigabytes to lines with a shift; an absent DIMM gets zero lines.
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

  // DIMM L decides whether the channel is populated at all. A DIMM S is counted only beside a DIMM
  // L; without one, both counts are 0.
  if (DimmLSize == 0) {
    Geometry.DimmCount = 0;
    Geometry.RankCount = 0;
  } else {
    Geometry.DimmCount = DimmSSize != 0 ? 2 : 1;
    // Each DIMM present adds one rank, or two if it is dual-rank. A dual-rank DIMM L with a
    // single-rank DIMM S gives 1 + 1 = 2, then 2 + 1 + 0 = 3.
    Geometry.RankCount = static_cast<UINT16>(1 + (Geometry.DimmLDualRank ? 1 : 0));
    if (DimmSSize != 0) {
      Geometry.RankCount =
          static_cast<UINT16>(Geometry.RankCount + 1 + (Geometry.DimmSDualRank ? 1 : 0));
    }
  }
  // A channel without a DIMM S counts as same width. That sends a lone DDR4 DIMM to
  // SelectDdr4SameWidth, the DDR4 selector that has cases for one DIMM.
  Geometry.SameWidth = DimmSSize == 0 || Geometry.DimmLWidthBits == Geometry.DimmSWidthBits;

  // Both conditions are needed: a high-density DIMM of another device width does not count towards
  // HighDensityX8Count.
  const bool DimmLHighDensityX8 = Geometry.DimmLHighDensity && Geometry.DimmLWidthBits == 8;
  const bool DimmSHighDensityX8 = Geometry.DimmSHighDensity && Geometry.DimmSWidthBits == 8;
  // The bits of DIMM S are consulted only when two DIMMs are counted. The result is compared with
  // DimmCount in SelectDdr3: 0 of 2 is normal, 2 of 2 is all high-density, 1 of 2 is mixed.
  if (Geometry.DimmCount == 2) {
    Geometry.HighDensityX8Count =
        static_cast<UINT16>((DimmLHighDensityX8 ? 1 : 0) + (DimmSHighDensityX8 ? 1 : 0));
  } else {
    Geometry.HighDensityX8Count = DimmLHighDensityX8 ? 1 : 0;
  }
  return Geometry;
}

namespace {

// One line of a selector table: the configuration for an interleaved and for a
// non-interleaved address.
constexpr UINT8 Pick(bool Interleaved, UINT8 WhenInterleaved, UINT8 WhenNot) {
  return Interleaved ? WhenInterleaved : WhenNot;
}

// DDR3 without high-density x8 DIMMs.
UINT8 SelectDdr3Normal(UINT16 D, UINT16 R, bool L2, bool G) {
  // A lone DIMM gets the same row whatever G is, as there is no second DIMM to interleave with.
  if (D == 1 && R == 2)
    return 2;
  if (D == 2 && R == 2)
    return Pick(G, 1, 0);
  // Three ranks mean one dual-rank and one single-rank DIMM, and L2 tells whether DIMM L is the
  // dual-rank one. Without interleaving the row is the one a lone DIMM of L's kind would get: 2
  // for dual-rank, 0 for single-rank.
  if (D == 2 && R == 3)
    return Pick(G, 4, L2 ? 2 : 0);
  if (D == 2 && R == 4)
    return Pick(G, 3, 2);
  return 0;  // single-rank DIMM, and anything unlisted
}

// DDR3 where every DIMM of the channel is high-density x8.
UINT8 SelectDdr3AllHighDensity(UINT16 D, UINT16 R, bool L2, bool G) {
  // The rows here are those of SelectDdr3Normal plus six: 0 becomes 6, 2 becomes 8, 4 becomes 10.
  // The lone single-rank DIMM needs its own case, because the fallback at the end is 0 and not 6.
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
UINT8 SelectDdr3Mixed(UINT16 R, bool L2, bool H, UINT16 W, bool G) {
  // Tells whether DIMM L is the high-density x8 one of the pair. If it is not, DIMM S is, since
  // this function is reached with one such DIMM out of two.
  const bool HighDensityX8 = H && W == 8;
  // With interleaving both DIMMs share the starting number 12. RefineMapConfiguration keeps 12 for
  // high-density x8 and moves anything else to 13.
  if (R == 2)
    return Pick(G, 12, 6);
  // DIMM L is the dual-rank one. With interleaving the result is 18 if L is also the high-density
  // x8 DIMM and 16 if S is; without it, L gets 8 or 2, its row as a lone dual-rank DIMM of that
  // kind.
  if (R == 3 && L2)
    return HighDensityX8 ? Pick(G, 18, 8) : Pick(G, 16, 2);
  if (R == 3)
    return HighDensityX8 ? Pick(G, 16, 6) : 16;
  // Two dual-rank DIMMs. As with 12, an interleaved 14 becomes 15 for a DIMM that is not
  // high-density x8.
  if (R == 4)
    return Pick(G, 14, 8);
  return 0;
}

// The short names follow the call in SelectMapConfiguration: D and R are the DIMM and rank counts,
// L2 says that DIMM L is dual-rank, X is the count of high-density x8 DIMMs, H and W are DIMM L's
// density flag and device width, RI is rank interleaving and G is whether the address is
// interleaved. The other selectors use the same letters.
UINT8 SelectDdr3(UINT16 D, UINT16 R, bool L2, UINT16 X, bool H, UINT16 W, bool RI, bool G) {
  // Without rank interleaving the population plays no part in this first choice. Row 42 becomes 43
  // in RefineMapConfiguration for high-density x8.
  if (!RI)
    return 42;
  if (X == 0)
    return SelectDdr3Normal(D, R, L2, G);
  // With X = 2 and D = 2, or X = 1 and D = 1, no other kind of DIMM is present. D = 2 with X = 1
  // falls through to the mixed selector.
  if (X == D)
    return SelectDdr3AllHighDensity(D, R, L2, G);
  return SelectDdr3Mixed(R, L2, H, W, G);
}

// DDR4 with DIMMs of one device width.
UINT8 SelectDdr4SameWidth(UINT16 D, UINT16 R, bool L2, UINT16 W, bool G) {
  // The x16 rows are the x8 rows moved up by six.
  const UINT8 Offset = W == 8 ? 0 : 6;
  // Holds the x8 row number until the end. Two dual-rank x16 DIMMs without interleaving give 22
  // here and 22 + 6 = 28 as the result.
  UINT8 Row = 0;
  if (D == 1 && R == 1) {
    Row = 20;
  } else if (D == 1 && R == 2) {
    Row = 22;
  } else if (D == 2 && R == 2) {
    Row = Pick(G, 21, 20);
  } else if (D == 2 && R == 3) {
    // 24 is the starting row for both DIMMs when interleaved; RefineMapConfiguration turns it into
    // 25 for a single-rank DIMM, and its x16 counterpart 30 into 31. Without interleaving DIMM L's
    // rank count picks 22 or 20.
    Row = Pick(G, 24, L2 ? 22 : 20);
  } else if (D == 2 && R == 4) {
    Row = Pick(G, 23, 22);
  } else {
    // Leaves before the offset is added, so an unlisted population yields 0 for x16 DIMMs too, not
    // 6.
    return 0;
  }
  return static_cast<UINT8>(Row + Offset);
}

// DDR4 with two DIMMs of different widths; W is DIMM L's.
UINT8 SelectDdr4MixedWidth(UINT16 R, bool L2, UINT16 W, bool G) {
  // Two single-rank DIMMs. Interleaved addresses start from 32, which is refined by width to 32 or
  // 33; the others take the single-rank row of DIMM L's width, 20 for x8 or 26.
  if (R == 2)
    return Pick(G, 32, W == 8 ? 20 : 26);
  // For an x8 and x16 pair, 36 stands for the x8 DIMM being dual-rank and 38 for the x16 one. Here
  // DIMM L is dual-rank, so its own width decides: 16 gives 38, 8 gives 36.
  if (R == 3 && L2)
    return Pick(G, W == 16 ? 38 : 36, W == 16 ? 28 : 22);
  // Now DIMM S is the dual-rank one, so the test is reversed: a x16 DIMM L implies a dual-rank x8
  // DIMM S, hence 36. The rows without interleaving remain those of a single-rank DIMM L, 26 or
  // 20.
  if (R == 3)
    return Pick(G, W == 16 ? 36 : 38, W == 16 ? 26 : 20);
  // Both DIMMs are dual-rank: 34 when interleaved, otherwise the dual-rank row of DIMM L's width,
  // 22 for x8 or 28.
  if (R == 4)
    return Pick(G, 34, W == 8 ? 22 : 28);
  return 0;
}

// Takes neither the DIMM count nor the interleaving flag, so an interleaved address gets the same
// row as any other. Device width and rank count decide, and a combination that is not listed gives
// 0.
UINT8 SelectLowPower(UINT16 R, UINT16 W, bool RI) {
  // Tested before width and rank. The width is taken into account later, when
  // RefineMapConfiguration keeps 48 for x32 and moves to 49 otherwise.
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

}  // namespace

// Makes the first choice of a table row from the channel's population, using the selector for the
// memory type. Several results, such as 4, 12 or 36, are the first of two neighbouring rows,
// between which RefineMapConfiguration decides from rank, density and width.
UINT8 SelectMapConfiguration(UINT16 DdrType, UINT16 DimmCount, UINT16 RankCount, bool DimmLDualRank,
                             UINT16 HighDensityX8Count, bool DimmLHighDensity,
                             UINT16 DimmLWidthBits, bool SameWidth, bool RankInterleave,
                             bool Interleaved) {
  switch (DdrType) {
    case kDdrTypeDdr3:
      return SelectDdr3(DimmCount, RankCount, DimmLDualRank, HighDensityX8Count, DimmLHighDensity,
                        DimmLWidthBits, RankInterleave, Interleaved);
    case kDdrTypeDdr4:
      // Rank interleaving is tested before the width comparison, so DIMMs of mixed widths get 40
      // too; refinement changes it to 41 for a width other than x8.
      if (!RankInterleave)
        return 40;
      if (SameWidth) {
        return SelectDdr4SameWidth(DimmCount, RankCount, DimmLDualRank, DimmLWidthBits,
                                   Interleaved);
      }
      // The DIMM count is not passed on: DeriveChannelGeometry clears SameWidth only when DIMM S
      // has a size, so the rank count is enough.
      return SelectDdr4MixedWidth(RankCount, DimmLDualRank, DimmLWidthBits, Interleaved);
    case kDdrTypeLpddr3:
    case kDdrTypeLowPower:
      return SelectLowPower(RankCount, DimmLWidthBits, RankInterleave);
    default:
      // Zero is not an error marker. It is also the regular row of a single-rank DDR3 DIMM, so a
      // caller cannot tell an unknown type from that case by the result.
      return 0;
  }
}

// Replaces the first row of a pair by the second when the rank, density or width passed in calls
// for it. No second row has a case of its own, so applying the function again with the same
// arguments changes nothing.
UINT8 RefineMapConfiguration(UINT8 Configuration, bool DualRank, bool HighDensity,
                             UINT16 WidthBits) {
  // Relies on the rows of a pair being neighbours in both tables, 4 and 5 for instance. The
  // highest value reached is 48 + 1 = 49, the last row.
  const UINT8 Next = static_cast<UINT8>(Configuration + 1);
  switch (Configuration) {
    // Starting rows of the three-rank channels whose DIMMs are alike in width and density.
    // Dual-rank keeps the row; single-rank takes the next, so 10 becomes 11.
    case 4:
    case 10:
    case 24:
    case 30:
      return DualRank ? Configuration : Next;
    // Starting rows for a high-density x8 DIMM beside another kind. Density and width must both
    // match to keep the row: high density at x16 still moves 16 to 17.
    case 12:
    case 14:
    case 16:
    case 18:
      return HighDensity && WidthBits == 8 ? Configuration : Next;
    // The same test as for the group above with the outcome swapped: here high-density x8 is what
    // moves on, from 42 to 43.
    case 42:
      return HighDensity && WidthBits == 8 ? Next : Configuration;
    // DDR4 pairs whose first row is for x8: 32, 34 and 36 come from mixed widths, 40 from rank
    // interleaving being off.
    case 32:
    case 34:
    case 36:
    case 40:
      return WidthBits == 8 ? Configuration : Next;
    // Swapped against 36, because the first row of this pair belongs to the dual-rank x16 DIMM. An
    // x8 DIMM takes 39.
    case 38:
      return WidthBits == 8 ? Next : Configuration;
    case 48:
      return WidthBits == 32 ? Configuration : Next;
    // Rows that need no second look, among them 0 to 3, 6 to 9 and 44 to 47, are returned as they
    // came.
    default:
      return Configuration;
  }
}
