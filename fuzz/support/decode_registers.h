// The address-decode registers in a fuzzer's input, field by field (Tolud u32, RemapBase,
// RemapLimit, Tom u64, ChannelHash, InterChannelDecode, IntraChannelDecode[2], DimmDecode[2]
// u32), and DRAM coordinates (channel, DIMM, rank, bank group, bank u8, row u32, column u16):
// the one reader and writer of both, shared by the targets that decode addresses.
#pragma once

#include "driver/address_translation/address_translation.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/seeds.h"
#include "host/memory/dram_translation.h"

namespace fuzz {

AddressDecodeRegisters ReadDecodeRegisters(FuzzInput& input);
void AppendDecodeRegisters(Seed* seed, const AddressDecodeRegisters& registers);
sim::DramCoordinates ReadCoordinates(FuzzInput& input);
// Bytes of the coordinates in an input.
constexpr size_t kCoordinateBytes = 11;

}  // namespace fuzz
