#include "driver/core/policy.h"

#include "driver/core/driver_state.h"
#include "driver/platform/base_lib.h"
#include "driver/platform/debug_log.h"

EFI_STATUS GetConfigBlock(const VOID* Table, const EFI_GUID* Guid, VOID** Block) {
  if (Table == nullptr) {
    return EFI_NOT_FOUND;
  }
  const UINT8* Base = static_cast<const UINT8*>(Table);
  UINT16 TableSize = Read16At(Base, kConfigBlockTableSizeOffset);
  UINT16 NumberOfBlocks = Read16At(Base, kConfigBlockTableCountOffset);
  UINT32 Offset = 0;
  for (UINT16 Index = 0; Index < NumberOfBlocks; ++Index) {
    UINT32 BlockStart = kConfigBlockTableFirstBlock + Offset;
    if (static_cast<UINT64>(BlockStart) + kConfigBlockHeaderSize > TableSize) {
      return EFI_NOT_FOUND;
    }
    const UINT8* Header = Base + BlockStart;
    if (CompareMem(Header + kConfigBlockGuidOffset, Guid, sizeof(EFI_GUID)) == 0) {
      *Block = const_cast<UINT8*>(Header);
      return EFI_SUCCESS;
    }
    UINT16 BlockSize = Read16At(Header, kConfigBlockSizeOffset);
    if (BlockSize < kConfigBlockHeaderSize) {
      DEBUG((kDebugWarn, "SaPolicy: block %u is %u bytes, shorter than its header, %g: %r\n",
             static_cast<UINT32>(Index), static_cast<UINT32>(BlockSize), Guid, EFI_NOT_FOUND));
      return EFI_NOT_FOUND;
    }
    Offset += BlockSize;
  }
  return EFI_NOT_FOUND;
}

const UINT8* FindSaConfigBlock(const EFI_GUID* Guid, UINT32 MinSize) {
  VOID* Block = nullptr;
  if (GetConfigBlock(gSaCore.SaPolicy, Guid, &Block) != EFI_SUCCESS) {
    return nullptr;
  }
  const UINT8* Table = static_cast<const UINT8*>(gSaCore.SaPolicy);
  const UINT8* Header = static_cast<const UINT8*>(Block);
  UINT64 BlockOffset = static_cast<UINT64>(Header - Table);
  UINT16 TableSize = Read16At(Table, kConfigBlockTableSizeOffset);
  // The search proved only the header to be inside the table. For PcieConfig, MinSize is 0x38 + 2
  // * 8 + 5 + 1 = 0x4E bytes.
  if (Read16At(Header, kConfigBlockSizeOffset) < MinSize || BlockOffset + MinSize > TableSize) {
    return nullptr;
  }
  return Header;
}

const GRAPHICS_CONFIG* FindGraphicsConfig(UINT32 FieldsEnd) {
  return reinterpret_cast<const GRAPHICS_CONFIG*>(
      FindSaConfigBlock(&kGraphicsConfigGuid, FieldsEnd));
}

const PCIE_CONFIG* FindPcieConfig(UINT32 FieldsEnd) {
  return reinterpret_cast<const PCIE_CONFIG*>(FindSaConfigBlock(&kPcieConfigGuid, FieldsEnd));
}

const SA_MISC_CONFIG* FindSaMiscConfig(UINT32 FieldsEnd) {
  return reinterpret_cast<const SA_MISC_CONFIG*>(FindSaConfigBlock(&kSaMiscConfigGuid, FieldsEnd));
}

const SWITCHABLE_GRAPHICS_CONFIG* FindSwitchableGraphicsConfig(UINT32 FieldsEnd) {
  return reinterpret_cast<const SWITCHABLE_GRAPHICS_CONFIG*>(
      FindSaConfigBlock(&kSwitchableGraphicsConfigGuid, FieldsEnd));
}

const UINT8* FindSaDataHobIn(const VOID* HobList) {
  const EFI_HOB_GUID_TYPE* Hob = FindGuidHobIn(HobList, &kSaDataHobGuid);
  // HobLength includes the header, as the field offsets do. The walk accepts only multiples of 8,
  // so the shortest HOB that passes is 0x88 bytes.
  if (Hob == nullptr || Hob->Header.HobLength < kSaDataHobSize) {
    return nullptr;
  }
  return reinterpret_cast<const UINT8*>(Hob);
}

const UINT8* FindSaDataHob(VOID) {
  return FindSaDataHobIn(GetHobList());
}
