// The decode state of one register setting, derived once and kept while the registers read the
// same, and the cores that work from it; for driver/address_translation/ only.
#pragma once

#include "driver/address_translation/address_translation_internal.h"

namespace address_decode {

// ---------------------------------------------------------------------------------------------
// The decode state of one register setting: everything both directions derive from the
// registers before they look at an address, derived once per setting and kept while the
// registers read the same.

// How memory lines are spread over the two channels.
struct ChannelSelection {
  UINT64 TomLines;
  UINT64 ChannelSLines;
  UINT64 StackedBoundaryLines;
  BOOLEAN Stacked;
  BOOLEAN StackedSwap;
  BOOLEAN Hash;
  UINT32 HashLsb;
  UINT64 HashMask;  // the mask field, without the HashLsb bit
  UINT32 ChannelLMap;
};

// Bits moved from a source word into a target word by one rotation: the source bits of the mask
// (in place), rotated left by the run's count. A part's coordinates are a handful of such runs
// (every bit that moves by the same distance shares one), so a translation moves them a run at a
// time instead of deciding bit by bit where each coordinate bit lives. The count is kept in a
// word of its own, so a translation masks with one word and rotates by the other as loaded.
struct BitRun {
  UINT64 Sources;
  UINT64 Rotation;
};

constexpr UINT32 RunRotation(BitRun Run) {
  return static_cast<UINT32>(Run.Rotation);
}

template <UINT32 Capacity>
struct RunList {
  UINT32 Count;
  BitRun Runs[Capacity];
};

// The coordinates packed in one word, the form the runs gather into and scatter from.
constexpr UINT32 kPackedColumnShift = 0;  // column bits 10:0
constexpr UINT32 kPackedBankShift = 11;   // bank bits 1:0
constexpr UINT32 kPackedBankGroupShift = 13;
constexpr UINT32 kPackedRankShift = 15;
constexpr UINT32 kPackedRowShift = 16;  // row bits 31:0
constexpr UINT32 kPackedColumnMask = 0x7FF;
constexpr UINT32 kPackedTwoBitMask = 3;

// Gathering a part's coordinates out of a DIMM address: column bits 9:0 are at most three runs
// and bit 10 one, bank and bank group two each, the rank one, the row at most three (the table's,
// or the high-order layout's split at the rank and at the DIMM-select bit), and each of the six
// XOR partners one: 18.
constexpr UINT32 kGatherRunCapacity = 18;
// Scattering the row and the low ten column bits (three runs each at most), the other
// coordinate bits (six), and their partners (six).
constexpr UINT32 kScatterRunCapacity = 6;
constexpr UINT32 kMergedRunCapacity = 2 * kScatterRunCapacity;

// The coordinates of an address as one key: the packed coordinates the part's runs gather, with
// the channel and the DIMM slot above the row. The DRAM-to-system direction checks its answer by
// comparing the key the forward direction gives for it with the key of its input.
constexpr UINT32 kKeyChannelShift = 48;
constexpr UINT32 kKeyDimmShift = 49;

DECODE_STEP UINT64 SlotKey(UINT32 Channel, UINT32 DimmSlot) {
  return static_cast<UINT64>(Channel) << kKeyChannelShift | static_cast<UINT64>(DimmSlot)
                                                                << kKeyDimmShift;
}

// What the forward direction needs of a part: whether it places anything (its rows fit the row
// field, and a dual-rank DIMM without rank interleaving has a top rank bit), and the runs that
// gather its coordinates (the row already cut to the DIMM's rows, the DIMM-select bit of the
// alternating region already taken out of a high-order layout).
struct PartGather {
  BOOLEAN Places;
  RunList<kGatherRunCapacity> Runs;
};

// What the reverse direction needs of a part: the runs that place row and columns 9:0 into a
// line, those that place the other coordinate bits, the XOR partners those read from the row and
// column bits and the DIMM-select bit, and, one bit at a time in placement order, those whose
// partner is another such bit placed before them (under the high-order layout, every partner:
// enhanced interleaving applies them after the whole line is built).
struct PartScatter {
  // Which of bank bits 0 and 1, bank-group bits 0 and 1 and the rank bit have a position.
  UINT8 CoordinateBits;
  RunList<kScatterRunCapacity> RowColumn;
  RunList<kScatterRunCapacity> Others;
  RunList<kScatterRunCapacity> Partners;
  RunList<kScatterRunCapacity> Chained;
  // Where no partner is one of the other coordinate bits and none of those shares a line bit with
  // the row and the columns (Merges), a line without the DIMM-select bit takes the row, the
  // columns and the other bits in one pass over both lists' runs.
  BOOLEAN Merges;
  RunList<kMergedRunCapacity> Merged;
};

// One DIMM of a channel under one map configuration (the first choice or the one away from the
// region where the DIMMs alternate), refined for the DIMM.
struct PartDecode {
  UINT64 Slot;  // the part's channel and DIMM slot, as the key holds them
  UINT8 Configuration;
  BOOLEAN HighOrder;      // a dual-rank DIMM under high-order rank interleaving
  UINT32 SelectPosition;  // the refined configuration's DIMM-select bit
  ConfigurationRows Rows;
  PartGather Gather;
  PartScatter Scatter;
};

// What the reverse direction accepts for one DIMM: rows below RowLimit (0: the DIMM takes no
// coordinates), columns below ColumnLimit, ranks below RankLimit.
struct DimmLimits {
  UINT32 RowLimit;
  UINT32 ColumnLimit;
  UINT32 RankLimit;
};

struct ChannelDecode {
  ChannelGeometry Geometry;
  ChannelControls Controls;
  // The first choice's DIMM-select bit and its partner (0: none), as the forward direction
  // reads them.
  UINT32 SelectPosition;
  UINT32 SelectPartner;
  DimmLimits Limits[2];  // by logical DIMM
  PartDecode First[2];   // by logical DIMM
  PartDecode Second[2];  // by logical DIMM
};

// The remap window as both directions apply it: system addresses from Base up to Base + Span
// hold the memory from HoleBase (Tolud) up, Shift (HoleBase - Base) lower; the MMIO hole is
// the rest of the span from HoleBase. Without an active window both bases are all ones and the
// span 0, which no memory address or line-aligned system address reaches.
struct RemapWindow {
  UINT64 Base;
  UINT64 HoleBase;
  UINT64 Span;
  UINT64 Shift;
};

struct DecodeState {
  MemoryMap Map;
  RemapWindow Window;
  UINT32 DdrType;
  ChannelSelection Selection;
  ChannelDecode Channels[2];
};

// The runs of a part (part_runs.cpp): Removed is the DIMM-select bit a high-order layout takes
// out of the DIMM address first (0: none), RowsFit whether the DIMM's rows fit the row field.
VOID DerivePartRuns(UINT32 DdrType, const ChannelControls& Controls, const SelectedDimm& Dimm,
                    BOOLEAN RowsFit, UINT32 Removed, PartDecode* Part);
// What the reverse direction accepts of a DIMM (dram_to_system.cpp).
DimmLimits DeriveDimmLimits(UINT32 DdrType, const ChannelControls& Controls,
                            const SelectedDimm& Dimm, BOOLEAN RowsFit);

// The forward direction moves its first runs without a loop on the host (unused ones have no
// mask bits), so the common parts take no branch on their run count; the firmware image keeps
// the loop, for its size.
#if defined(SADXE_FIRMWARE_IMAGE)
constexpr UINT32 kUnrolledGatherRuns = 0;
#else
constexpr UINT32 kUnrolledGatherRuns = 6;
#endif

// The bits one run moves out of Source, in their target places.
DECODE_STEP UINT64 MoveRun(const DecodeServices* Services, BitRun Run, UINT64 Source) {
  const UINT64 Bits = Source & Run.Sources;
  const UINT32 Rotation = RunRotation(Run);
  return Services->LShiftU64(Bits, Rotation) | Services->RShiftU64(Bits, (64 - Rotation) & 63);
}

// Moves the runs of List out of Source, the first Unrolled of them without a loop; the runs'
// targets are XORed together (a coordinate bit and its XOR partner share one).
template <UINT32 Unrolled, UINT32 Capacity>
DECODE_STEP UINT64 GatherRuns(const DecodeServices* Services, const RunList<Capacity>& List,
                              UINT64 Source) {
  static_assert(Unrolled <= Capacity, "only runs the list has");
  UINT64 Value = 0;
#pragma GCC unroll 8
  for (UINT32 Index = 0; Index < Unrolled; ++Index) {
    Value ^= MoveRun(Services, List.Runs[Index], Source);
  }
  for (UINT32 Index = Unrolled; Index < List.Count; ++Index) {
    Value ^= MoveRun(Services, List.Runs[Index], Source);
  }
  return Value;
}

// The same with the targets ORed together, as the reverse direction places bits.
template <UINT32 Capacity>
DECODE_STEP UINT64 ScatterRuns(const DecodeServices* Services, const RunList<Capacity>& List,
                               UINT64 Source) {
  UINT64 Value = 0;
  for (UINT32 Index = 0; Index < List.Count; ++Index) {
    Value |= MoveRun(Services, List.Runs[Index], Source);
  }
  return Value;
}

// The state of a setting, derived through Services (configuration_selection.cpp).
VOID DeriveDecodeState(const DecodeServices* Services, const AddressDecodeRegisters& Registers,
                       DecodeState* State);

// The module's cache: the setting it was derived for and the state. Services is the table the
// state was derived for, nullptr while the cache holds none.
struct DecodeCache {
  const DecodeServices* Services;
  alignas(16) AddressDecodeRegisters Registers;
  DecodeState State;
};

// Derives the state of these registers into the cache (configuration_selection.cpp). Services is
// the table the derivation runs through; Key the table the caller was handed.
const DecodeState& RefreshDecodeCache(const DecodeServices* Services, const DecodeServices* Key,
                                      const AddressDecodeRegisters& Registers);

// The module's state: the protocol's handle and the decode cache of the per-call services
// (defined in address_translation_protocol.cpp). Host programs translate from several threads
// at once (the sweep), so there each thread has its own; the firmware has one thread.
struct AddressTranslationState {
  EFI_HANDLE Handle;  // the protocol's handle, created at installation
  DecodeCache Cache;
};

#if defined(SADXE_FIRMWARE_IMAGE)
#define DECODE_STATE_STORAGE
#else
#define DECODE_STATE_STORAGE thread_local
#endif

extern DECODE_STATE_STORAGE AddressTranslationState gAddressTranslation;

// Two 32-bit registers that lie side by side in the snapshot, read as one 64-bit value.
DECODE_STEP UINT64 RegisterPair(const UINT32& First) {
  UINT64 Pair;
  __builtin_memcpy(&Pair, &First, sizeof(Pair));
  return Pair;
}
static_assert(offsetof(AddressDecodeRegisters, InterChannelDecode) ==
                      offsetof(AddressDecodeRegisters, ChannelHash) + 4 &&
                  offsetof(AddressDecodeRegisters, IntraChannelDecode) ==
                      offsetof(AddressDecodeRegisters, InterChannelDecode) + 4 &&
                  offsetof(AddressDecodeRegisters, DimmDecode) ==
                      offsetof(AddressDecodeRegisters, IntraChannelDecode) + 8 &&
                  sizeof(AddressDecodeRegisters) ==
                      offsetof(AddressDecodeRegisters, DimmDecode) + 8,
              "the 32-bit registers after Tom lie side by side, in pairs");

#if !defined(SADXE_FIRMWARE_IMAGE)
// The snapshot as three 16-byte pieces and the last 8 bytes, so the host compares it a piece at
// a time; the high half of the first piece's first word is the padding after Tolud, which is
// left out. The pieces match how a caller copies the snapshot it passes (16 bytes at a time, the
// rest in one word): a load that spans two of its stores would wait for both.
typedef UINT64 RegisterPiece __attribute__((vector_size(16)));
constexpr UINT32 kRegisterPieceCount = sizeof(AddressDecodeRegisters) / sizeof(RegisterPiece);
constexpr UINT32 kRegisterTailOffset = kRegisterPieceCount * sizeof(RegisterPiece);
constexpr RegisterPiece kToludPieceMask = {0xFFFFFFFFu, ~static_cast<UINT64>(0)};
static_assert(offsetof(AddressDecodeRegisters, RemapBase) == 8, "Tolud is padded to 8 bytes");
static_assert(sizeof(AddressDecodeRegisters) == kRegisterTailOffset + sizeof(UINT64),
              "the pieces and one word cover the snapshot");

DECODE_STEP RegisterPiece PieceOf(const AddressDecodeRegisters& Registers, UINT32 Index) {
  RegisterPiece Piece;
  __builtin_memcpy(&Piece, reinterpret_cast<const UINT8*>(&Registers) + Index * sizeof(Piece),
                   sizeof(Piece));
  return Piece;
}

DECODE_STEP UINT64 TailOf(const AddressDecodeRegisters& Registers) {
  UINT64 Tail;
  __builtin_memcpy(&Tail, reinterpret_cast<const UINT8*>(&Registers) + kRegisterTailOffset,
                   sizeof(Tail));
  return Tail;
}
#endif

// Whether the cache holds the state of these registers for the table Key: every register is
// compared on every call, folded into one test.
DECODE_STEP BOOLEAN CacheHolds(const DecodeCache& Cache, const DecodeServices* Key,
                               const AddressDecodeRegisters& Registers) {
  const AddressDecodeRegisters& Held = Cache.Registers;
#if defined(SADXE_FIRMWARE_IMAGE)
  const UINT64 Differs =
      static_cast<UINT64>(Held.Tolud ^ Registers.Tolud) | (Held.RemapBase ^ Registers.RemapBase) |
      (Held.RemapLimit ^ Registers.RemapLimit) | (Held.Tom ^ Registers.Tom) |
      (RegisterPair(Held.ChannelHash) ^ RegisterPair(Registers.ChannelHash)) |
      (RegisterPair(Held.IntraChannelDecode[0]) ^ RegisterPair(Registers.IntraChannelDecode[0])) |
      (RegisterPair(Held.DimmDecode[0]) ^ RegisterPair(Registers.DimmDecode[0]));
#else
  const RegisterPiece Pieces = ((PieceOf(Held, 0) ^ PieceOf(Registers, 0)) & kToludPieceMask) |
                               (PieceOf(Held, 1) ^ PieceOf(Registers, 1)) |
                               (PieceOf(Held, 2) ^ PieceOf(Registers, 2));
  const UINT64 Differs = Pieces[0] | Pieces[1] | (TailOf(Held) ^ TailOf(Registers));
#endif
  return Cache.Services == Key && Differs == 0;
}

// The state for these registers: the cached one while they (and the services) are the ones it
// was derived for, else derived again into the cache.
DECODE_STEP const DecodeState& CachedDecodeState(const DecodeServices* Services,
                                                 const DecodeServices* Key,
                                                 const AddressDecodeRegisters& Registers) {
  const DecodeCache& Cache = gAddressTranslation.Cache;
  if (CacheHolds(Cache, Key, Registers)) {
    return Cache.State;
  }
  return RefreshDecodeCache(Services, Key, Registers);
}

// The state for the registers through the table a caller was handed (system_to_dram.cpp).
const DecodeState& DecodeStateFor(const DecodeServices* Services,
                                  const AddressDecodeRegisters& Registers);

// System address -> the key of its DRAM coordinates on a derived state (system_to_dram.cpp,
// forward_core.h says what the key holds), with the driver's own table inlined when it is the one
// handed in; the DRAM-to-system direction checks its result with it.
BOOLEAN SystemToDramKeyOf(const DecodeServices* Services, UINT64 SystemAddress,
                          const DecodeState& State, UINT64* Key);

}  // namespace address_decode
