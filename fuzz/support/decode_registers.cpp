/*
 * Turns fuzzer bytes into address-decode registers and DRAM coordinates, and registers back into
 * seed bytes. The register reader and appender must keep the same field order and widths, 52 bytes
 * in all, or a seed decodes to other registers than it was made from.
 */
#include "fuzz/support/decode_registers.h"

namespace fuzz {

AddressDecodeRegisters ReadDecodeRegisters(FuzzInput& input) {
  AddressDecodeRegisters r{};
  r.Tolud = input.U32();
  r.RemapBase = input.U64();
  r.RemapLimit = input.U64();
  r.Tom = input.U64();
  r.ChannelHash = input.U32();
  r.InterChannelDecode = input.U32();
  r.IntraChannelDecode[0] = input.U32();
  r.IntraChannelDecode[1] = input.U32();
  r.DimmDecode[0] = input.U32();
  r.DimmDecode[1] = input.U32();
  return r;
}

void AppendDecodeRegisters(Seed* seed, const AddressDecodeRegisters& r) {
  AppendLittleEndian(seed, r.Tolud, 4);
  AppendLittleEndian(seed, r.RemapBase, 8);
  AppendLittleEndian(seed, r.RemapLimit, 8);
  AppendLittleEndian(seed, r.Tom, 8);
  AppendLittleEndian(seed, r.ChannelHash, 4);
  AppendLittleEndian(seed, r.InterChannelDecode, 4);
  for (int i = 0; i < 2; ++i) {
    AppendLittleEndian(seed, r.IntraChannelDecode[i], 4);
  }
  for (int i = 0; i < 2; ++i) {
    AppendLittleEndian(seed, r.DimmDecode[i], 4);
  }
}

// Takes five single bytes, then 4 and 2, which must add up to kCoordinateBytes (11). Values are
// passed on without a range check.
sim::DramCoordinates ReadCoordinates(FuzzInput& input) {
  sim::DramCoordinates coordinates;
  coordinates.channel = input.Byte();
  coordinates.dimm = input.Byte();
  coordinates.rank = input.Byte();
  coordinates.bank_group = input.Byte();
  coordinates.bank = input.Byte();
  coordinates.row = input.U32();
  coordinates.column = input.U16();
  return coordinates;
}

}  // namespace fuzz
