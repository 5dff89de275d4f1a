// Binary layout of the DMA-remapping reporting table (DMAR) and of the 208-byte template the
// platform ships in a firmware file: a 48-byte header and five structures, each in a slot at a
// fixed offset. The driver works on the template through these byte offsets; the packed
// structures below exist so that every offset is checked against the published format.
#pragma once

#include <stddef.h>

#include "driver/platform/protocols/acpi_table.h"
#include "driver/platform/uefi_base.h"

// "DMAR" as the little-endian u32 at offset 0.
constexpr UINT32 kDmarSignature = 0x52414D44;

// Header fields after the standard 36-byte description header.
constexpr UINT32 kDmarHostAddressWidthOffset = 36;
// The flags byte follows the one-byte address width at 36. Ten reserved bytes then fill the header
// up to 48.
constexpr UINT32 kDmarFlagsOffset = 37;
// 36 bytes of description header + 1 width + 1 flags + 10 reserved = 48. The first remapping
// structure starts right here, so this value and kDmarDrhdAOffset must stay equal.
constexpr UINT32 kDmarHeaderSize = 48;

// Header flag bits.
constexpr UINT8 kDmarFlagInterruptRemap = 0x01;
constexpr UINT8 kDmarFlagX2ApicOptOut = 0x02;
// The flags are separate bits of the one byte at offset 37, so changing one must keep the others:
// 0x01 together with 0x04 is stored as 0x05.
constexpr UINT8 kDmarFlagDmaControlOptIn = 0x04;

// Remapping structure types.
constexpr UINT16 kDmarTypeDrhd = 0;
// A 16-bit value at offset 0 of the structure. It has to be known before the bytes after the
// common 4-byte header are read, because DRHD and RMRR lay those out differently.
constexpr UINT16 kDmarTypeRmrr = 1;

// Fields common to every remapping structure.
constexpr UINT32 kDmarStructTypeOffset = 0;
// A 16-bit byte count that covers the whole structure, this header and the device scopes included.
// With one scope a DRHD is 16 + 8 = 24 bytes long.
constexpr UINT32 kDmarStructLengthOffset = 2;
constexpr UINT32 kDmarStructHeaderSize = 4;

// DMA-remapping hardware unit definition (DRHD).
constexpr UINT32 kDrhdFlagsOffset = 4;
// Segment is at offset 6 in both structure types, but bytes 4 and 5 differ: a DRHD has flags and a
// reserved byte there, an RMRR a reserved 16-bit field.
constexpr UINT32 kDrhdSegmentOffset = 6;
constexpr UINT32 kDrhdRegisterBaseOffset = 8;
// Also the offset of the first device scope within the unit: the scope of DRHD A is at 48 + 16 =
// 64.
constexpr UINT32 kDrhdHeaderSize = 16;
// Flags value of a unit that covers every device not named by another unit.
constexpr UINT8 kDrhdFlagIncludePciAll = 0x01;

// Reserved memory region reporting (RMRR).
constexpr UINT32 kRmrrSegmentOffset = 6;
constexpr UINT32 kRmrrBaseOffset = 8;
// The limit is the address of the region's last byte, not the one after it, so the region's size
// is limit - base + 1.
constexpr UINT32 kRmrrLimitOffset = 16;
// Eight bytes more than a DRHD header because of the second 64-bit address. Scopes of an RMRR
// therefore start at 24, not 16.
constexpr UINT32 kRmrrHeaderSize = 24;

// Device scope: a 6-byte header and 2-byte path entries (device, function); the template's
// scopes have one path entry.
constexpr UINT32 kDmarScopeTypeOffset = 0;
// One byte, unlike the 16-bit length of the enclosing structure. It counts the scope's header and
// path: 6 + 2 = 8 with a single path entry.
constexpr UINT32 kDmarScopeLengthOffset = 1;
constexpr UINT32 kDmarScopeEnumerationIdOffset = 4;
constexpr UINT32 kDmarScopeStartBusOffset = 5;
// Device and function form the first path entry, so this offset equals kDmarScopeHeaderSize.
constexpr UINT32 kDmarScopeDeviceOffset = 6;
constexpr UINT32 kDmarScopeFunctionOffset = 7;
constexpr UINT32 kDmarScopeHeaderSize = 6;
constexpr UINT32 kDmarScopePathEntrySize = 2;
// 6 + 2 = 8 bytes, the stride between neighbouring scopes in the template. A scope with a longer
// path would not fit this stride.
constexpr UINT32 kDmarScopeSize = kDmarScopeHeaderSize + kDmarScopePathEntrySize;

// Device scope types.
constexpr UINT8 kDmarScopePciEndpoint = 0x01;
constexpr UINT8 kDmarScopePciBridge = 0x02;
constexpr UINT8 kDmarScopeIoApic = 0x03;
constexpr UINT8 kDmarScopeHpet = 0x04;
constexpr UINT8 kDmarScopeAcpiNamespaceDevice = 0x05;

// The template: slot offsets and sizes.
constexpr UINT32 kDmarTemplateSize = 208;
constexpr UINT32 kDmarDrhdAOffset = 48;  // the integrated graphics device's unit
// A 16-byte DRHD header and one 8-byte scope. The next slot starts at 48 + 24 = 72.
constexpr UINT32 kDmarDrhdASlotSize = 24;
constexpr UINT32 kDmarDrhdBOffset = 72;  // the unit for the other devices
// A 16-byte header and two scopes: 16 + 2 * 8 = 32, which puts the next slot at 104.
constexpr UINT32 kDmarDrhdBSlotSize = 32;
constexpr UINT32 kDmarRmrr1Offset = 104;
// A 24-byte RMRR header and two scopes: 24 + 2 * 8 = 40, which puts the next slot at 144.
constexpr UINT32 kDmarRmrr1SlotSize = 40;
constexpr UINT32 kDmarRmrr2Offset = 144;  // the integrated graphics device's stolen memory
constexpr UINT32 kDmarRmrr2SlotSize = 32;
constexpr UINT32 kDmarRmrr3Offset = 176;
// 24 + 8 = 32, and 176 + 32 = 208 ends exactly at kDmarTemplateSize.
constexpr UINT32 kDmarRmrr3SlotSize = 32;

// Scope slots of DRHD B: the I/O APIC first, the HPET second.
constexpr UINT32 kDrhdBIoApicScopeIndex = 0;
// A scope's offset is slot + header + index * scope size. For the HPET that is 72 + 16 + 1 * 8 =
// 96, as asserted below.
constexpr UINT32 kDrhdBHpetScopeIndex = 1;

// Describes a scope with exactly one path entry, Device and Function being that entry. Packing
// keeps the array elements 8 bytes apart with no padding.
struct DMAR_DEVICE_SCOPE {
  UINT8 Type;
  UINT8 Length;
  UINT16 Reserved;
  UINT8 EnumerationId;
  UINT8 StartBus;
  UINT8 Device;
  UINT8 Function;
} __attribute__((packed));

// The fixed part of a DRHD. The scopes are not members, because their number varies from unit to
// unit; DMAR_TEMPLATE places them directly behind it.
struct DMAR_DRHD_HEADER {
  UINT16 Type;
  UINT16 Length;
  UINT8 Flags;
  UINT8 Reserved;
  UINT16 Segment;
  UINT64 RegisterBase;
} __attribute__((packed));

// The fixed part of an RMRR, again without its scopes. Both 64-bit addresses sit at multiples of
// eight from the start of the structure.
struct DMAR_RMRR_HEADER {
  UINT16 Type;
  UINT16 Length;
  UINT16 Reserved;
  UINT16 Segment;
  UINT64 BaseAddress;
  UINT64 LimitAddress;
} __attribute__((packed));

struct DMAR_HEADER {
  EFI_ACPI_DESCRIPTION_HEADER Header;
  UINT8 HostAddressWidth;
  UINT8 Flags;
  UINT8 Reserved[10];
} __attribute__((packed));

// Slots follow one another without gaps, each a header and then its scope array. Adding a scope or
// reordering members shifts whatever comes after it, and the assertions below then stop the build
// until the offsets agree.
struct DMAR_TEMPLATE {
  DMAR_HEADER Header;
  DMAR_DRHD_HEADER DrhdA;
  DMAR_DEVICE_SCOPE DrhdAScope[1];
  DMAR_DRHD_HEADER DrhdB;
  DMAR_DEVICE_SCOPE DrhdBScope[2];
  DMAR_RMRR_HEADER Rmrr1;
  DMAR_DEVICE_SCOPE Rmrr1Scope[2];
  DMAR_RMRR_HEADER Rmrr2;
  DMAR_DEVICE_SCOPE Rmrr2Scope[1];
  DMAR_RMRR_HEADER Rmrr3;
  DMAR_DEVICE_SCOPE Rmrr3Scope[1];
} __attribute__((packed));

static_assert(sizeof(DMAR_DEVICE_SCOPE) == kDmarScopeSize, "device scope size");
static_assert(offsetof(DMAR_DEVICE_SCOPE, Type) == kDmarScopeTypeOffset, "scope type");
static_assert(offsetof(DMAR_DEVICE_SCOPE, Length) == kDmarScopeLengthOffset, "scope length");
static_assert(offsetof(DMAR_DEVICE_SCOPE, EnumerationId) == kDmarScopeEnumerationIdOffset,
              "scope enumeration ID");
static_assert(offsetof(DMAR_DEVICE_SCOPE, StartBus) == kDmarScopeStartBusOffset, "start bus");
static_assert(offsetof(DMAR_DEVICE_SCOPE, Device) == kDmarScopeDeviceOffset, "scope device");
static_assert(offsetof(DMAR_DEVICE_SCOPE, Function) == kDmarScopeFunctionOffset, "function");

static_assert(sizeof(DMAR_DRHD_HEADER) == kDrhdHeaderSize, "DRHD header size");
static_assert(offsetof(DMAR_DRHD_HEADER, Type) == kDmarStructTypeOffset, "DRHD type");
static_assert(offsetof(DMAR_DRHD_HEADER, Length) == kDmarStructLengthOffset, "DRHD length");
static_assert(offsetof(DMAR_DRHD_HEADER, Flags) == kDrhdFlagsOffset, "DRHD flags");
static_assert(offsetof(DMAR_DRHD_HEADER, Segment) == kDrhdSegmentOffset, "DRHD segment");
static_assert(offsetof(DMAR_DRHD_HEADER, RegisterBase) == kDrhdRegisterBaseOffset, "DRHD base");

static_assert(sizeof(DMAR_RMRR_HEADER) == kRmrrHeaderSize, "RMRR header size");
static_assert(offsetof(DMAR_RMRR_HEADER, Type) == kDmarStructTypeOffset, "RMRR type");
static_assert(offsetof(DMAR_RMRR_HEADER, Length) == kDmarStructLengthOffset, "RMRR length");
static_assert(offsetof(DMAR_RMRR_HEADER, Segment) == kRmrrSegmentOffset, "RMRR segment");
static_assert(offsetof(DMAR_RMRR_HEADER, BaseAddress) == kRmrrBaseOffset, "RMRR base");
static_assert(offsetof(DMAR_RMRR_HEADER, LimitAddress) == kRmrrLimitOffset, "RMRR limit");

static_assert(sizeof(DMAR_HEADER) == kDmarHeaderSize, "DMAR header size");
// The checks on Header.* tie the description header to the offsets in acpi_table.h, which the
// table code uses for reading and patching raw bytes.
static_assert(offsetof(DMAR_HEADER, Header.Length) == kAcpiHeaderLengthOffset, "length");
static_assert(offsetof(DMAR_HEADER, Header.Checksum) == kAcpiHeaderChecksumOffset, "checksum");
static_assert(offsetof(DMAR_HEADER, Header.OemId) == kAcpiHeaderOemIdOffset, "OEM ID");
static_assert(offsetof(DMAR_HEADER, Header.OemTableId) == kAcpiHeaderOemTableIdOffset,
              "OEM table ID");
static_assert(offsetof(DMAR_HEADER, Header.OemRevision) == kAcpiHeaderOemRevisionOffset,
              "OEM revision");
static_assert(offsetof(DMAR_HEADER, Header.CreatorId) == kAcpiHeaderCreatorIdOffset, "creator");
static_assert(offsetof(DMAR_HEADER, Header.CreatorRevision) == kAcpiHeaderCreatorRevisionOffset,
              "creator revision");
static_assert(offsetof(DMAR_HEADER, HostAddressWidth) == kDmarHostAddressWidthOffset, "width");
static_assert(offsetof(DMAR_HEADER, Flags) == kDmarFlagsOffset, "DMAR flags");

static_assert(sizeof(DMAR_TEMPLATE) == kDmarTemplateSize, "template size");
static_assert(offsetof(DMAR_TEMPLATE, DrhdA) == kDmarDrhdAOffset, "DRHD A slot");
// Slot sizes are checked as the distance between two neighbouring slots, so a gap or an overlap
// fails here even if each structure is right by itself.
static_assert(offsetof(DMAR_TEMPLATE, DrhdB) - offsetof(DMAR_TEMPLATE, DrhdA) == kDmarDrhdASlotSize,
              "DRHD A slot size");
// The bare numbers in these checks are absolute template offsets, worked out apart from the
// constants: 48 + 8 = 56 here.
static_assert(offsetof(DMAR_TEMPLATE, DrhdA.RegisterBase) == 56, "DRHD A base");
static_assert(offsetof(DMAR_TEMPLATE, DrhdAScope[0]) == 64, "DRHD A scope");
static_assert(offsetof(DMAR_TEMPLATE, DrhdAScope[0].Device) == 70, "DRHD A scope device");
static_assert(offsetof(DMAR_TEMPLATE, DrhdAScope[0].Function) == 71, "DRHD A scope function");
static_assert(offsetof(DMAR_TEMPLATE, DrhdB) == kDmarDrhdBOffset, "DRHD B slot");
static_assert(offsetof(DMAR_TEMPLATE, Rmrr1) - offsetof(DMAR_TEMPLATE, DrhdB) == kDmarDrhdBSlotSize,
              "DRHD B slot size");
static_assert(offsetof(DMAR_TEMPLATE, DrhdB.RegisterBase) == 80, "DRHD B base");
static_assert(offsetof(DMAR_TEMPLATE, DrhdBScope[0]) == 88, "I/O APIC scope");
// Scope at 72 + 16 = 88, plus 4 for the enumeration ID, gives 92.
static_assert(offsetof(DMAR_TEMPLATE, DrhdBScope[0].EnumerationId) == 92, "I/O APIC ID");
static_assert(offsetof(DMAR_TEMPLATE, DrhdBScope[0].Function) == 95, "I/O APIC function");
static_assert(offsetof(DMAR_TEMPLATE, DrhdBScope[1]) == 96, "HPET scope");
static_assert(offsetof(DMAR_TEMPLATE, DrhdBScope[1].StartBus) == 101, "HPET bus");
static_assert(offsetof(DMAR_TEMPLATE, DrhdBScope[1].Function) == 103, "HPET function");
static_assert(offsetof(DMAR_TEMPLATE, Rmrr1) == kDmarRmrr1Offset, "RMRR 1 slot");
static_assert(offsetof(DMAR_TEMPLATE, Rmrr2) - offsetof(DMAR_TEMPLATE, Rmrr1) == kDmarRmrr1SlotSize,
              "RMRR 1 slot size");
static_assert(offsetof(DMAR_TEMPLATE, Rmrr1.BaseAddress) == 112, "RMRR 1 base");
static_assert(offsetof(DMAR_TEMPLATE, Rmrr1.LimitAddress) == 120, "RMRR 1 limit");
static_assert(offsetof(DMAR_TEMPLATE, Rmrr1Scope[0]) == 128, "RMRR 1 scope 0");
// 104 + 24 + 8 = 136, the second scope of the RMRR with two.
static_assert(offsetof(DMAR_TEMPLATE, Rmrr1Scope[1]) == 136, "RMRR 1 scope 1");
static_assert(offsetof(DMAR_TEMPLATE, Rmrr2) == kDmarRmrr2Offset, "RMRR 2 slot");
static_assert(offsetof(DMAR_TEMPLATE, Rmrr3) - offsetof(DMAR_TEMPLATE, Rmrr2) == kDmarRmrr2SlotSize,
              "RMRR 2 slot size");
static_assert(offsetof(DMAR_TEMPLATE, Rmrr2.BaseAddress) == 152, "RMRR 2 base");
static_assert(offsetof(DMAR_TEMPLATE, Rmrr2.LimitAddress) == 160, "RMRR 2 limit");
static_assert(offsetof(DMAR_TEMPLATE, Rmrr2Scope[0]) == 168, "RMRR 2 scope");
static_assert(offsetof(DMAR_TEMPLATE, Rmrr3) == kDmarRmrr3Offset, "RMRR 3 slot");
// The last slot has no successor to measure against, so its size is taken from the end of the
// template: 208 - 176 = 32.
static_assert(sizeof(DMAR_TEMPLATE) - offsetof(DMAR_TEMPLATE, Rmrr3) == kDmarRmrr3SlotSize,
              "RMRR 3 slot size");
static_assert(offsetof(DMAR_TEMPLATE, Rmrr3.BaseAddress) == 184, "RMRR 3 base");
static_assert(offsetof(DMAR_TEMPLATE, Rmrr3.LimitAddress) == 192, "RMRR 3 limit");
static_assert(offsetof(DMAR_TEMPLATE, Rmrr3Scope[0]) == 200, "RMRR 3 scope");
