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

// One DIMM of a channel under one map configuration (the first choice or the one away from the
// region where the DIMMs alternate), refined for the DIMM.
struct PartDecode {
  UINT8 Configuration;
  UINT32 SelectPosition;  // the refined configuration's DIMM-select bit
  ConfigurationRows Rows;
};

struct ChannelDecode {
  ChannelGeometry Geometry;
  ChannelControls Controls;
  // The first choice's DIMM-select bit and its partner (0: none), as the forward direction
  // reads them.
  UINT32 SelectPosition;
  UINT32 SelectPartner;
  SelectedDimm Dimms[2];  // by logical DIMM
  BOOLEAN RowsFit[2];
  PartDecode First[2];   // by logical DIMM
  PartDecode Second[2];  // by logical DIMM
};

struct DecodeState {
  MemoryMap Map;
  UINT32 DdrType;
  ChannelSelection Selection;
  ChannelDecode Channels[2];
};

// The state of a setting, derived through Services (configuration_selection.cpp).
VOID DeriveDecodeState(const DecodeServices* Services, const AddressDecodeRegisters& Registers,
                       DecodeState* State);

// The module's cache: the setting it was derived for and the state.
struct DecodeCache {
  BOOLEAN Valid;
  const DecodeServices* Services;
  AddressDecodeRegisters Registers;
  DecodeState State;
};

// The state for these registers: the cached one while they (and the services) are the ones it
// was derived for, else derived again into the cache. Services is the table the derivation
// runs through; Key the table the caller was handed.
const DecodeState& CachedDecodeState(const DecodeServices* Services, const DecodeServices* Key,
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

// The state for the registers through the table a caller was handed (system_to_dram.cpp).
const DecodeState& DecodeStateFor(const DecodeServices* Services,
                                  const AddressDecodeRegisters& Registers);

// System address -> DRAM coordinates on a derived state (system_to_dram.cpp), with the driver's
// own table inlined when it is the one handed in; the DRAM-to-system direction checks its
// result with it.
BOOLEAN SystemToDramCoordinates(const DecodeServices* Services, UINT64 SystemAddress,
                                const DecodeState& State, Coordinates* Out);

}  // namespace address_decode
