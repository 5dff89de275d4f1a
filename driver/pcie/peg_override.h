// The platform's per-device override tables (ASPM masks and fixed LTR latencies), matched by
// vendor, device and revision ID. Both tables end with an entry whose VendorId is 0xFFFF; at most
// the first 500 entries are examined, so a table without its terminating entry cannot run the
// scan past the platform's memory forever.
#pragma once

#include "driver/pcie/peg_state.h"

constexpr UINT16 kOverrideTableEnd = 0xFFFF;  // VendorId of the terminating entry
constexpr UINT8 kOverrideAnyRevision = 0xFF;  // RevisionId matching every revision
constexpr UINT32 kOverrideTableMaxEntries = 500;

#pragma pack(push, 1)
struct ASPM_OVERRIDE_ENTRY {
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT8 RevisionId;
  UINT8 Reserved0;
  UINT8 AspmMask;  // ANDed into the function's ASPM support in the automatic modes
  UINT8 Reserved1;
};
struct LTR_OVERRIDE_ENTRY {
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT16 SnoopLatency;     // LTR format; applied only with bit 15 set
  UINT16 NonSnoopLatency;  // LTR format; applied only with bit 15 set
  UINT8 RevisionId;
  UINT8 Reserved[3];
};
#pragma pack(pop)
static_assert(sizeof(ASPM_OVERRIDE_ENTRY) == 8, "AspmOverrideEntry is 8 bytes");
static_assert(__builtin_offsetof(ASPM_OVERRIDE_ENTRY, AspmMask) == 6, "AspmMask at 6");
static_assert(sizeof(LTR_OVERRIDE_ENTRY) == 12, "LtrOverrideEntry is 12 bytes");
static_assert(__builtin_offsetof(LTR_OVERRIDE_ENTRY, RevisionId) == 8, "RevisionId at 8");

struct PegFunctionIds {
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT8 RevisionId;
};

// Vendor, device and revision ID of the function whose configuration base is Base.
PegFunctionIds ReadFunctionIds(PEG_CAP_ADDRESS Base);

// The first entry with the function's vendor and device ID and a revision ID of 0xFF or the
// function's own, or NULL.
const ASPM_OVERRIDE_ENTRY* FindAspmOverride(const VOID* Table, const PegFunctionIds& Ids);
const LTR_OVERRIDE_ENTRY* FindLtrOverride(const VOID* Table, const PegFunctionIds& Ids);
