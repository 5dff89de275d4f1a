// System physical address -> DRAM coordinates: the remap window and the MMIO hole, the channel
// (stacked, interleaved or hashed), the DIMM and the map configuration it uses, then rank, bank
// group, bank, row and column from the configuration's bit positions or the high-order rank
// layout.
#include "driver/address_translation/forward_core.h"

namespace address_decode {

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
