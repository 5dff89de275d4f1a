// System physical address -> DRAM coordinates: the remap window and the MMIO hole, the channel
// (stacked, interleaved or hashed), the DIMM and the map configuration it uses, then rank, bank
// group, bank, row and column from the configuration's bit positions or the high-order rank
// layout.
#include "driver/address_translation/decode_state.h"

namespace address_decode {

namespace {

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
DECODE_STEP BOOLEAN SystemToMemory(const MemoryMap& Map, UINT64 SystemAddress,
                                   UINT64* MemoryAddress) {
  if (!Map.RemapActive) {
    *MemoryAddress = SystemAddress;
    return TRUE;
  }
  if (SystemAddress >= Map.RemapBase && SystemAddress <= Map.RemapLimit) {
    *MemoryAddress = SystemAddress - Map.RemapBase + Map.Tolud;
    return TRUE;
  }
  if (SystemAddress >= Map.Tolud && SystemAddress <= Map.Tolud + (Map.RemapLimit - Map.RemapBase)) {
    return FALSE;
  }
  *MemoryAddress = SystemAddress;
  return TRUE;
}

// Channel selection: memory line -> channel-local line and logical channel.
DECODE_STEP BOOLEAN SelectChannel(const DecodeServices* Services, const ChannelSelection& Selection,
                                  UINT64* Line, UINT32* LogicalChannel) {
  if (Selection.Stacked) {
    if (*Line >= Selection.TomLines) {
      return FALSE;
    }
    const UINT32 Above = *Line >= Selection.StackedBoundaryLines ? 1 : 0;
    if (Above != 0) {
      *Line -= Selection.StackedBoundaryLines;
    }
    *LogicalChannel = Above ^ (Selection.StackedSwap ? 1 : 0);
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

// The coordinates of a DIMM address under a part: its runs gathered into the packed form.
DECODE_STEP VOID UnpackCoordinates(UINT64 Packed, Coordinates* Out) {
  Out->Column = static_cast<UINT16>(Packed >> kPackedColumnShift & kPackedColumnMask);
  Out->Bank = static_cast<UINT16>(Packed >> kPackedBankShift & kPackedTwoBitMask);
  Out->BankGroup = static_cast<UINT16>(Packed >> kPackedBankGroupShift & kPackedTwoBitMask);
  Out->Rank = static_cast<UINT16>(Packed >> kPackedRankShift & 1);
  Out->Row = static_cast<UINT32>(Packed >> kPackedRowShift);
}

DECODE_STEP BOOLEAN SystemToDramCore(const DecodeServices* Services, UINT64 SystemAddress,
                                     const DecodeState& State, Coordinates* Out) {
  const MemoryMap& Map = State.Map;

  UINT64 MemoryAddress = 0;
  if (!SystemToMemory(Map, SystemAddress, &MemoryAddress)) {
    return FALSE;
  }
  UINT64 Line = Services->RShiftU64(MemoryAddress, kLineShift);
  UINT32 LogicalChannel = 0;
  if (!SelectChannel(Services, State.Selection, &Line, &LogicalChannel)) {
    return FALSE;
  }
  const UINT32 Channel = LogicalChannel ^ State.Selection.ChannelLMap;
  Out->Channel = static_cast<UINT16>(Channel);
  const ChannelDecode& Decode = State.Channels[Channel];
  const ChannelControls& Controls = Decode.Controls;
  const UINT64 ByteOffset = SystemAddress & ((1u << kLineShift) - 1);

  // The DIMMs alternate only where the first choice has a DIMM-select bit; elsewhere they lie
  // one after the other.
  const UINT32 SelectPosition = Decode.SelectPosition;
  const UINT64 DimmSLines = Decode.Geometry.DimmSLines;
  const UINT64 DimmLLines = Decode.Geometry.DimmLLines;

  UINT64 DimmAddress = Services->LShiftU64(Line, kLineShift) | ByteOffset;
  const PartDecode* Part;
  UINT32 LogicalDimm;
  if (SelectPosition != 0 && Line < Services->LShiftU64(DimmSLines, 1)) {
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
  Out->Dimm = static_cast<UINT16>(LogicalDimm ^ Controls.DimmLMap);
  if (!Part->Gather.Places) {
    return FALSE;
  }
  DimmAddress = Services->LShiftU64(Line, kLineShift) | ByteOffset;
  UnpackCoordinates(GatherRuns(Services, Part->Gather.Runs, DimmAddress), Out);

  if (Map.ThreeQuarter && (Out->Row & kThreeQuarterRowBits) == kThreeQuarterRowBits) {
    return FALSE;
  }
  return TRUE;
}

// The driver's own table is known here, so that call has every primitive inlined; any other
// table is called through. The firmware image keeps one copy of the core: translations there are
// rare (decoding an error address) and the image's size counts.
DECODE_STEP BOOLEAN DispatchSystemToDram(const DecodeServices* Services, UINT64 SystemAddress,
                                         const DecodeState& State, Coordinates* Out) {
#if defined(SADXE_FIRMWARE_IMAGE)
  return SystemToDramCore(Services, SystemAddress, State, Out);
#else
  return Services == &kDecodeServices
             ? SystemToDramCore(&kInlineDecodeServices, SystemAddress, State, Out)
             : SystemToDramCore(Services, SystemAddress, State, Out);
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

}  // namespace

BOOLEAN SystemToDramCoordinates(const DecodeServices* Services, UINT64 SystemAddress,
                                const DecodeState& State, Coordinates* Out) {
  return DispatchSystemToDram(Services, SystemAddress, State, Out);
}

const DecodeState& DecodeStateFor(const DecodeServices* Services,
                                  const AddressDecodeRegisters& Registers) {
  return StateFor(Services, Registers);
}

}  // namespace address_decode

using namespace address_decode;

BOOLEAN TranslateSystemToDram(const DecodeServices* Services, UINT64 SystemAddress,
                              AddressDecodeRegisters Registers, UINT16* Channel, UINT16* Dimm,
                              UINT16* Rank, UINT16* BankGroup, UINT16* Bank, UINT32* Row,
                              UINT16* Column) {
  Coordinates Out = {};
  const BOOLEAN Placed =
      DispatchSystemToDram(Services, SystemAddress, StateFor(Services, Registers), &Out);
  *Channel = Out.Channel;
  *Dimm = Out.Dimm;
  *Rank = Out.Rank;
  *BankGroup = Out.BankGroup;
  *Bank = Out.Bank;
  *Row = Out.Row;
  *Column = Out.Column;
  return Placed;
}
