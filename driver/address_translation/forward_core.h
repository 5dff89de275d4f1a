// The system-to-DRAM direction on a derived state: the remap window and the MMIO hole, the
// channel (stacked, interleaved or hashed), the DIMM and the part it falls in, then the part's
// coordinate runs. Both directions inline it (the DRAM-to-system direction checks its answers
// with it); for driver/address_translation/ only.
#pragma once

#include "driver/address_translation/decode_state.h"

namespace address_decode {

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

// All ones when Condition holds, else 0: selects without a branch where which way an address
// goes follows its bits (a branch there mispredicts on every other address).
DECODE_STEP UINT64 MaskIf(BOOLEAN Condition) {
  return static_cast<UINT64>(0) - (Condition ? 1 : 0);
}

// Remap window and MMIO hole: system address -> memory address. False for the hole (the part of
// the hole the window does not cover). Each range is one unsigned compare of the distance from
// its base.
DECODE_STEP BOOLEAN SystemToMemory(const RemapWindow& Window, UINT64 SystemAddress,
                                   UINT64* MemoryAddress) {
  const BOOLEAN InWindow = SystemAddress - Window.Base <= Window.Span;
  const BOOLEAN InHole = SystemAddress - Window.HoleBase <= Window.Span;
  if (InHole && !InWindow) {
    return FALSE;
  }
  *MemoryAddress = SystemAddress + (MaskIf(InWindow) & Window.Shift);
  return TRUE;
}

// Channel selection: memory line -> channel-local line and logical channel.
DECODE_STEP BOOLEAN SelectChannel(const DecodeServices* Services, const ChannelSelection& Selection,
                                  UINT64* Line, UINT32* LogicalChannel) {
  if (Selection.Stacked) {
    if (*Line >= Selection.TomLines) {
      return FALSE;
    }
    // 1 from the boundary up, by the sign of the difference (lines are far below bit 63): a
    // compare here would become a branch that every other address mispredicts.
    const UINT64 Above = (*Line - Selection.StackedBoundaryLines) >> 63 ^ 1;
    *Line -= MaskIf(Above != 0) & Selection.StackedBoundaryLines;
    *LogicalChannel = static_cast<UINT32>(Above) ^ (Selection.StackedSwap ? 1 : 0);
    return TRUE;
  }
  if (*Line < Services->LShiftU64(Selection.ChannelSLines, 1)) {
    UINT64 Working = *Line;
    if (Selection.Hash) {
      const UINT64 LsbBit = Services->LShiftU64(1, Selection.HashLsb);
      *LogicalChannel = Parity14(Working & (Selection.HashMask | LsbBit));
      Working &= ~LsbBit;
      Working |= Services->LShiftU64(Working & 1, Selection.HashLsb);
    } else {
      *LogicalChannel = static_cast<UINT32>(Working & 1);
    }
    *Line = Services->RShiftU64(Working, 1);
    return TRUE;
  }
  if (*Line >= Selection.TomLines) {
    return FALSE;
  }
  *LogicalChannel = 0;
  *Line -= Selection.ChannelSLines;
  return TRUE;
}

// System address -> coordinate key. False where the address names no DRAM location; the key
// then holds what was found before the address fell out (the channel, the DIMM, the coordinates
// of a row three-quarter density devices lack), as callers report it.
DECODE_STEP BOOLEAN SystemToDramKey(const DecodeServices* Services, UINT64 SystemAddress,
                                    const DecodeState& State, UINT64* Key) {
  const MemoryMap& Map = State.Map;
  *Key = 0;

  UINT64 MemoryAddress = 0;
  if (!SystemToMemory(State.Window, SystemAddress, &MemoryAddress)) {
    return FALSE;
  }
  UINT64 Line = Services->RShiftU64(MemoryAddress, kLineShift);
  UINT32 LogicalChannel = 0;
  if (!SelectChannel(Services, State.Selection, &Line, &LogicalChannel)) {
    return FALSE;
  }
  const UINT32 Channel = LogicalChannel ^ State.Selection.ChannelLMap;
  *Key = SlotKey(Channel, 0);
  const ChannelDecode& Decode = State.Channels[Channel];
  const UINT64 ByteOffset = SystemAddress & ((1u << kLineShift) - 1);

  // The DIMMs alternate only where the first choice has a DIMM-select bit; elsewhere they lie
  // one after the other.
  const UINT32 SelectPosition = Decode.SelectPosition;
  const UINT64 DimmSLines = Decode.Geometry.DimmSLines;
  const UINT64 DimmLLines = Decode.Geometry.DimmLLines;

  const PartDecode* Part;
  UINT32 LogicalDimm;
  if (SelectPosition != 0 && Line < Services->LShiftU64(DimmSLines, 1)) {
    const UINT64 DimmAddress = Services->LShiftU64(Line, kLineShift) | ByteOffset;
    LogicalDimm = CoordinateBit(Services, DimmAddress, SelectPosition, Decode.SelectPartner);
    Part = &Decode.First[LogicalDimm];
  } else if (SelectPosition != 0) {
    if (Line >= DimmLLines + DimmSLines) {
      return FALSE;
    }
    LogicalDimm = 0;
    Part = &Decode.Second[0];
    Line -= DimmSLines;
  } else {
    // A first choice without a DIMM-select bit is the same for both halves of the channel.
    if (Line < DimmLLines) {
      LogicalDimm = 0;
    } else if (Line < DimmLLines + DimmSLines) {
      LogicalDimm = 1;
      Line -= DimmLLines;
    } else {
      return FALSE;
    }
    Part = &Decode.First[LogicalDimm];
  }
  const UINT64 Slot = Part->Slot;
  *Key = Slot;
  if (!Part->Gather.Places) {
    return FALSE;
  }
  const UINT64 DimmAddress = Services->LShiftU64(Line, kLineShift) | ByteOffset;
  *Key = GatherRuns<kUnrolledGatherRuns>(Services, Part->Gather.Runs, DimmAddress) | Slot;
  return !Map.ThreeQuarter || (Services->RShiftU64(*Key, kPackedRowShift) & kThreeQuarterRowBits) !=
                                  kThreeQuarterRowBits;
}

// The driver's own table is known here, so that call has every primitive inlined; any other
// table is called through. The firmware image keeps one copy of the core: translations there are
// rare (decoding an error address) and the image's size counts.
DECODE_STEP BOOLEAN DispatchSystemToDram(const DecodeServices* Services, UINT64 SystemAddress,
                                         const DecodeState& State, UINT64* Key) {
#if defined(SADXE_FIRMWARE_IMAGE)
  return SystemToDramKey(Services, SystemAddress, State, Key);
#else
  return Services == &kDecodeServices
             ? SystemToDramKey(&kInlineDecodeServices, SystemAddress, State, Key)
             : SystemToDramKey(Services, SystemAddress, State, Key);
#endif
}

// The state of these registers, derived with the inlined table when the driver's own is given.
DECODE_STEP const DecodeState& StateFor(const DecodeServices* Services,
                                        const AddressDecodeRegisters& Registers) {
#if !defined(SADXE_FIRMWARE_IMAGE)
  if (Services == &kDecodeServices) {
    return CachedDecodeState(&kInlineDecodeServices, Services, Registers);
  }
#endif
  return CachedDecodeState(Services, Services, Registers);
}

}  // namespace address_decode
