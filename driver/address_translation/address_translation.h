// DRAM address translation: a software copy of the memory controller's address decoder.
//
// Offers the register snapshot the decoder works from (AddressDecodeRegisters), the per-channel
// geometry derived from it, the two constant bit-map tables that say which DIMM-address bit feeds
// which DRAM coordinate, the map-configuration selector and refiner, the table of platform
// primitives the cores compute through (DecodeServices), and the two translation cores: system
// address to DRAM coordinates and back. Both cores answer as pure functions of their inputs and
// the constant tables; what they derive from the registers alone is kept for the next call while
// the registers (and the table of primitives) are the same.
#pragma once

#include <stddef.h>

#include "driver/platform/base_lib.h"
#include "driver/platform/hw_access.h"
#include "driver/platform/sa_regs.h"
#include "driver/platform/uefi_base.h"

// ---------------------------------------------------------------------------------------------
// Register snapshot. Values are raw; the cores apply the register map's masks before use.

struct AddressDecodeRegisters {
  UINT32 Tolud;                  // host bridge 0xBC
  UINT64 RemapBase;              // host bridge 0x94:0x90
  UINT64 RemapLimit;             // host bridge 0x9C:0x98
  UINT64 Tom;                    // host bridge 0xA4:0xA0
  UINT32 ChannelHash;            // MCHBAR + 0x5024
  UINT32 InterChannelDecode;     // MCHBAR + 0x5000
  UINT32 IntraChannelDecode[2];  // MCHBAR + 0x5004, 0x5008
  UINT32 DimmDecode[2];          // MCHBAR + 0x500C, 0x5010
};

// The host-bridge and memory-controller registers themselves, each with its fields, are in the
// register map (driver/platform/sa_regs.h).

// One GB in 64-byte lines.
constexpr UINT32 kLinesPerGbShift = 24;
constexpr UINT32 kLineShift = 6;

// Device width in bits of a width code: 0 -> 8, 1 -> 16, 2 -> 32, 3 -> 40 (no real device).
constexpr UINT16 DeviceWidthBits(UINT32 Code) {
  return static_cast<UINT16>(Code < 2 ? (Code + 1) * 8 : (Code + 2) * 8);
}

// ---------------------------------------------------------------------------------------------
// Per-channel geometry.

struct ChannelGeometry {
  UINT32 DimmLLines;
  UINT32 DimmSLines;  // 0 without DIMM L: such a channel has no DIMM
  UINT16 DimmCount;
  UINT16 RankCount;
  UINT16 DimmLWidthBits;
  UINT16 DimmSWidthBits;
  BOOLEAN DimmLDualRank;
  BOOLEAN DimmSDualRank;
  BOOLEAN DimmLHighDensity;
  BOOLEAN DimmSHighDensity;
  BOOLEAN SameWidth;
  UINT16 HighDensityX8Count;
};

ChannelGeometry DeriveChannelGeometry(UINT32 IntraChannelDecode, UINT32 DimmDecode);

// ---------------------------------------------------------------------------------------------
// DRAM coordinates exchanged with callers of the protocol.

struct DramAddress {
  UINT8 Reserved;
  UINT8 Channel;
  UINT8 Dimm;
  UINT8 Rank;
  UINT8 BankGroup;
  UINT8 Bank;
  UINT16 Column;
  UINT32 Row;
};
static_assert(sizeof(DramAddress) == 12, "DramAddress is 12 bytes");
static_assert(offsetof(DramAddress, Reserved) == 0, "layout");
static_assert(offsetof(DramAddress, Channel) == 1, "layout");
static_assert(offsetof(DramAddress, Dimm) == 2, "layout");
static_assert(offsetof(DramAddress, Rank) == 3, "layout");
static_assert(offsetof(DramAddress, BankGroup) == 4, "layout");
static_assert(offsetof(DramAddress, Bank) == 5, "layout");
static_assert(offsetof(DramAddress, Column) == 6, "layout");
static_assert(offsetof(DramAddress, Row) == 8, "layout");

// ---------------------------------------------------------------------------------------------
// Map configurations. Every entry is a bit position of the DIMM address (the channel- and
// DIMM-local line number times 64 plus the byte offset in the line); 0 = the bit does not exist.

constexpr UINT32 kMapConfigurationCount = 50;
constexpr UINT32 kBitMapRowSize = 35;
constexpr UINT32 kHashRowSize = 8;

// DramBitMapTable row bytes.
constexpr UINT32 kBitMapNumber = 0;
constexpr UINT32 kBitMapDimmSelect = 1;
constexpr UINT32 kBitMapRank = 2;
constexpr UINT32 kBitMapBankGroup1 = 3;
constexpr UINT32 kBitMapBankGroup0 = 4;
constexpr UINT32 kBitMapBank1 = 5;
constexpr UINT32 kBitMapBank0 = 6;
constexpr UINT32 kBitMapRow16 = 7;  // row bit j at byte 23 - j
constexpr UINT32 kBitMapRow0 = 23;
constexpr UINT32 kBitMapColumn10 = 24;  // column bit j at byte 34 - j
constexpr UINT32 kBitMapColumn0 = 34;
constexpr UINT32 kRowBitCount = 17;
constexpr UINT32 kColumnBitCount = 11;

// DramHashTable row bytes: XOR partners.
constexpr UINT32 kHashNumber = 0;
constexpr UINT32 kHashDimmSelect = 1;
constexpr UINT32 kHashRank = 2;
constexpr UINT32 kHashBankGroup1 = 3;
constexpr UINT32 kHashBankGroup0 = 4;
constexpr UINT32 kHashBank1 = 5;
constexpr UINT32 kHashBank0 = 6;
constexpr UINT32 kHashColumn10 = 7;

extern const UINT8 DramBitMapTable[kMapConfigurationCount][kBitMapRowSize];
extern const UINT8 DramHashTable[kMapConfigurationCount][kHashRowSize];

// First choice of map configuration for a channel (0 to 49).
UINT8 SelectMapConfiguration(UINT16 DdrType, UINT16 DimmCount, UINT16 RankCount,
                             BOOLEAN DimmLDualRank, UINT16 HighDensityX8Count,
                             BOOLEAN DimmLHighDensity, UINT16 DimmLWidthBits, BOOLEAN SameWidth,
                             BOOLEAN RankInterleave, BOOLEAN Interleaved);
// The first choice adjusted to the DIMM an address falls in.
UINT8 RefineMapConfiguration(UINT8 Configuration, BOOLEAN DualRank, BOOLEAN HighDensity,
                             UINT16 WidthBits);

// Rows of one rank of a DIMM as the decoder lays it out, and how many rows the row field of a
// memory type's configurations can name. A DIMM with more rows than that has address bits no
// coordinate holds; the cores translate nothing in it, and a population must not contain it.
UINT32 DimmRowCount(UINT32 DdrType, UINT32 DimmLines, BOOLEAN DualRank, BOOLEAN HighDensity,
                    UINT16 WidthBits);
UINT32 RowFieldRowCount(UINT32 DdrType);
// The rows and column bits the DRAM-to-system direction accepts for a DIMM.
VOID DimmCoordinateLimits(UINT32 DdrType, UINT32 DimmLines, BOOLEAN DualRank, BOOLEAN HighDensity,
                          UINT16 WidthBits, UINT32* RowCount, UINT32* ColumnBits);

// ---------------------------------------------------------------------------------------------
// Platform primitives the cores compute through, in slot order.

struct DecodeServices {
  UINT32 (*IoRead32)(UINT16 Port);
  UINT32 (*IoWrite32)(UINT16 Port, UINT32 Value);
  UINT32 (*MmioRead32)(UINTN Address);
  UINT64 (*MmioRead64)(UINTN Address);
  VOID (*CopyMem)(VOID* Destination, const VOID* Source, UINTN Length);
  VOID (*SetMem)(VOID* Buffer, UINTN Length, UINT8 Value);
  UINT64 (*LShiftU64)(UINT64 Operand, UINTN Count);
  UINT64 (*RShiftU64)(UINT64 Operand, UINTN Count);
  UINT64 (*MultU64x32)(UINT64 Multiplicand, UINT32 Multiplier);
  UINT64 (*DivU64x64Remainder)(UINT64 Dividend, UINT64 Divisor, UINT64* Remainder);
};
static_assert(offsetof(DecodeServices, IoRead32) == 0x00, "slot order");
static_assert(offsetof(DecodeServices, IoWrite32) == 0x08, "slot order");
static_assert(offsetof(DecodeServices, MmioRead32) == 0x10, "slot order");
static_assert(offsetof(DecodeServices, MmioRead64) == 0x18, "slot order");
static_assert(offsetof(DecodeServices, CopyMem) == 0x20, "slot order");
static_assert(offsetof(DecodeServices, SetMem) == 0x28, "slot order");
static_assert(offsetof(DecodeServices, LShiftU64) == 0x30, "slot order");
static_assert(offsetof(DecodeServices, RShiftU64) == 0x38, "slot order");
static_assert(offsetof(DecodeServices, MultU64x32) == 0x40, "slot order");
static_assert(offsetof(DecodeServices, DivU64x64Remainder) == 0x48, "slot order");
static_assert(sizeof(DecodeServices) == 0x50, "ten slots");

// The driver's own table: the platform's port and memory accesses, plain shifts, multiply and
// divide. A core called with it has every primitive inlined.
extern const DecodeServices kDecodeServices;

// ---------------------------------------------------------------------------------------------
// Translation cores.
//
// Layout choices the two directions share (each DIMM-address bit feeds exactly one coordinate,
// and the directions are exact inverses):
// - A channel's two DIMMs alternate only where the first-choice configuration has a DIMM-select
//   bit (rank interleaving on, two DIMMs). Otherwise, and so always without rank interleaving
//   (high-order rank interleaving alone included), DIMM L's lines come first, then DIMM S's.
// - High-order rank case (dual-rank DIMM, high-order rank interleaving): the rank is DIMM-address
//   bit 20 + the high-order rank position, the row starts above the bank bits and skips the rank
//   bit, the columns come from the configuration, and the bank and bank-group bits sit as follows
//   (XOR partner in brackets, applied with enhanced interleaving):
//     DDR3 (not high-density x8), low-power x32, and 10-column configurations:
//         banks 14:13 [17:16], bank-group bit 15 [18], row from 16
//     DDR3 high-density x8, low-power x16 and other 11-column configurations:
//         banks 15:14 [18:17], bank-group bit 16 [19], row from 17
//     DDR4 x8: bank groups 14 [17] and 6 [13], banks 16:15 [19:18], row from 17
//     DDR4 of any other width: bank-group bit 6 [13], banks 15:14 [18:17], row from 16
//   In the region where two DIMMs alternate, this layout applies to the DIMM's own address:
//   the DIMM-select bit is taken out first (and put back by the reverse direction).
// - Row masks round a DIMM's row count up to a power of two, so DIMMs of other sizes keep
//   every row bit; the reverse direction rejects rows at or above the row count.

// System physical address -> DRAM coordinates. Returns FALSE when the address is not DRAM the
// decoder can place; the outputs are then unspecified.
BOOLEAN TranslateSystemToDram(const DecodeServices* Services, UINT64 SystemAddress,
                              AddressDecodeRegisters Registers, UINT16* Channel, UINT16* Dimm,
                              UINT16* Rank, UINT16* BankGroup, UINT16* Bank, UINT32* Row,
                              UINT16* Column);

// DRAM coordinates -> system physical address. Returns FALSE when the coordinates do not name
// memory the decoder can place. An input-check failure leaves *SystemAddress untouched; a
// memory address at or above Tom leaves the computed address there.
BOOLEAN TranslateDramToSystem(const DecodeServices* Services, UINT16 Channel, UINT16 Dimm,
                              UINT16 Rank, UINT16 BankGroup, UINT16 Bank, UINT32 Row, UINT16 Column,
                              AddressDecodeRegisters Registers, UINT64* SystemAddress);
