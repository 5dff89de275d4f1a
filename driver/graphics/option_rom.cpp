#include "driver/graphics/option_rom.h"

#include "driver/platform/base_lib.h"

namespace {

// TRUE when Length bytes at Offset lie inside the image.
BOOLEAN RomHolds(OptionRomImage Rom, UINTN Offset, UINTN Length) {
  // Subtracting from Size after the first comparison avoids the wrap that Offset + Length could
  // have. In a 0x100-byte image, offset 0xF0 leaves 0x10 bytes, so a length of 0x12 is refused.
  return Rom.Base != nullptr && Offset <= Rom.Size && Length <= Rom.Size - Offset;
}

}  // namespace

BOOLEAN RomHasSignature(OptionRomImage Rom) {
  return RomHolds(Rom, 0, kOptionRomHeaderSize) &&
         Read16At(Rom.Base, kOptionRomSignatureOffset) == kOptionRomSignature;
}

const UINT8* RomPciData(OptionRomImage Rom) {
  if (!RomHasSignature(Rom)) {
    return nullptr;
  }
  UINTN Offset = Read16At(Rom.Base, kOptionRomPciDataOffset);
  return RomHolds(Rom, Offset, kPciDataFieldsEnd) ? Rom.Base + Offset : nullptr;
}

BOOLEAN RomVbtOffset(OptionRomImage Rom, UINTN* Offset) {
  if (!RomHolds(Rom, 0, kOptionRomHeaderSize)) {
    return FALSE;
  }
  *Offset = Read16At(Rom.Base, kOptionRomVbtOffset);
  return RomHolds(Rom, *Offset, kVbtHeaderFieldsEnd);
}

UINTN RomInitSize(OptionRomImage Rom) {
  // The result isn't limited to Rom.Size. A field of 0x80 gives 0x10000 bytes even for a smaller
  // image, so callers must clamp it.
  return RomHasSignature(Rom) ? static_cast<UINTN>(Read16At(Rom.Base, kOptionRomInitSizeOffset)) *
                                    kOptionRomBlockSize
                              : 0;
}

UINTN RomImageLength(OptionRomImage Rom) {
  const UINT8* PciData = RomPciData(Rom);
  return PciData == nullptr ? 0
                            : static_cast<UINTN>(Read16At(PciData, kPciDataImageLengthOffset)) *
                                  kOptionRomBlockSize;
}

BOOLEAN VbtHasSignature(const UINT8* Vbt) {
  return Read32At(Vbt, 0) == kVbtSignature;
}

UINT16 VbtSizeField(const UINT8* Vbt) {
  return Read16At(Vbt, kVbtSizeOffset);
}

VOID SetVbtSizeField(UINT8* Vbt, UINT16 Size) {
  Write16At(Vbt, kVbtSizeOffset, Size);
}
