// PCI expansion ROM images and the video BIOS table (VBT) inside a video ROM. Images come from
// devices and from the legacy video ROM area, so every offset and size read from them is checked
// against the image before it is used: the accessors below return NULL or FALSE instead of a
// pointer outside the image.
#pragma once

#include "driver/platform/uefi_base.h"

// ROM header (offsets from the image start).
constexpr UINT16 kOptionRomSignature = 0xAA55;
constexpr UINTN kOptionRomSignatureOffset = 0x00;
constexpr UINTN kOptionRomInitSizeOffset = 0x02;  // u16, 512-byte units
constexpr UINTN kOptionRomPciDataOffset = 0x18;   // u16
constexpr UINTN kOptionRomVbtOffset = 0x1A;       // u16
constexpr UINTN kOptionRomHeaderSize = 0x1C;
constexpr UINTN kOptionRomBlockSize = 512;
// Offset of the u16 entry offset the legacy call jumps to, in the image as run.
constexpr UINTN kOptionRomEntryOffset = 0x40;

// PCI data structure (offsets from its start).
constexpr UINTN kPciDataVendorIdOffset = 0x04;
constexpr UINTN kPciDataProgInterfaceOffset = 0x0D;
constexpr UINTN kPciDataSubClassOffset = 0x0E;
constexpr UINTN kPciDataBaseClassOffset = 0x0F;
constexpr UINTN kPciDataImageLengthOffset = 0x10;  // u16, 512-byte units
constexpr UINTN kPciDataFieldsEnd = 0x12;

// VBT (offsets from its start).
constexpr UINT32 kVbtSignature = 0x54425624;  // "$VBT"
constexpr UINTN kVbtSizeOffset = 0x18;        // u16 total size
constexpr UINTN kVbtHeaderFieldsEnd = 0x1A;
constexpr UINTN kVbtVbiosVersionOffset = 0x4F;  // 4 bytes
constexpr UINTN kVbtVbiosVersionEnd = 0x53;

// An option ROM image and the number of bytes that may be read from it.
struct OptionRomImage {
  const UINT8* Base;
  UINTN Size;
};

// The legacy video ROM area, where the legacy BIOS shadows the video ROM it runs.
constexpr UINTN kLegacyVideoRomBase = 0xC0000;
constexpr UINTN kLegacyVideoRomAreaSize = 0x20000;  // 0xC0000..0xDFFFF, the option ROM area

// TRUE when the image holds a ROM header that starts with 0xAA55.
BOOLEAN RomHasSignature(OptionRomImage Rom);
// The PCI data structure when its offset and fields lie inside the image; NULL otherwise.
const UINT8* RomPciData(OptionRomImage Rom);
// The VBT offset (u16 at 0x1A) when the ROM header and the VBT header fields at that offset lie
// inside the image; FALSE otherwise. The image need not start with 0xAA55: a legacy BIOS may
// leave a VBT behind in an image whose header it no longer keeps.
BOOLEAN RomVbtOffset(OptionRomImage Rom, UINTN* Offset);
// The initialization image's size in bytes (u16 at 0x02 times 512).
UINTN RomInitSize(OptionRomImage Rom);
// The image length from the PCI data structure, in bytes; 0 without a valid structure.
UINTN RomImageLength(OptionRomImage Rom);

// TRUE when Vbt begins with "$VBT".
BOOLEAN VbtHasSignature(const UINT8* Vbt);
// The VBT's own size field, read and written.
UINT16 VbtSizeField(const UINT8* Vbt);
VOID SetVbtSizeField(UINT8* Vbt, UINT16 Size);
