// System physical address -> DRAM coordinates: the remap window and the MMIO hole, the channel
// (stacked, interleaved or hashed), the DIMM and the map configuration it uses, then rank, bank
// group, bank, row and column from the configuration's bit positions or the high-order rank
// layout.
#include "driver/address_translation/forward_core.h"

namespace address_decode {

BOOLEAN SystemToDramKeyOf(const DecodeServices* Services, UINT64 SystemAddress,
                          const DecodeState& State, UINT64* Key) {
  return DispatchSystemToDram(Services, SystemAddress, State, Key);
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
  UINT64 Key = 0;
  const BOOLEAN Placed =
      DispatchSystemToDram(Services, SystemAddress, StateFor(Services, Registers), &Key);
  *Channel = static_cast<UINT16>(Key >> kKeyChannelShift & 1);
  *Dimm = static_cast<UINT16>(Key >> kKeyDimmShift & 1);
  *Rank = static_cast<UINT16>(Key >> kPackedRankShift & 1);
  *BankGroup = static_cast<UINT16>(Key >> kPackedBankGroupShift & kPackedTwoBitMask);
  *Bank = static_cast<UINT16>(Key >> kPackedBankShift & kPackedTwoBitMask);
  *Row = static_cast<UINT32>(Key >> kPackedRowShift);
  *Column = static_cast<UINT16>(Key >> kPackedColumnShift & kPackedColumnMask);
  return Placed;
}
