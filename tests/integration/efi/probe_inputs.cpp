// The platform inputs the probe publishes before it starts the driver: an SaPolicy table of
// configuration blocks and a HOB list with an SaDataHob, laid out from the host's input layouts.
#include "tests/integration/efi/probe.h"

namespace probe {

namespace {

using layout::ConfigBlockHeader;
using layout::ConfigBlockTable;
using layout::GraphicsConfig;
using layout::Hob;
using layout::PcieConfig;
using layout::SaDataHob;
using layout::SaMiscConfig;
using layout::SwitchableGraphicsConfig;

// Blocks and GUID HOBs are kept to whole multiples of 8 bytes.
constexpr UINT16 Align8(UINT32 Size) {
  return static_cast<UINT16>((Size + 7) & ~7U);
}

constexpr UINT16 kGraphicsSize = Align8(GraphicsConfig::kSize);
constexpr UINT16 kPcieSize = Align8(PcieConfig::kSize);
constexpr UINT16 kMiscSize = Align8(SaMiscConfig::kSize);
constexpr UINT16 kSgSize = Align8(SwitchableGraphicsConfig::kSize);
constexpr UINT16 kBlockCount = 4;
constexpr UINTN kPolicySize =
    ConfigBlockTable::kFirstBlock + kGraphicsSize + kPcieSize + kMiscSize + kSgSize;
// Room after the table for the two ranges SaMiscConfig points at.
constexpr UINTN kRangesSize = 2 * SaMiscConfig::kRangeSize;

constexpr UINT16 kSaDataHobLength = Align8(SaDataHob::kSize);
constexpr UINT8 kNoPayloadLimit = 0xFF;

// Writes a block header at Block and returns where the next block starts. The first word has
// the GUID-HOB shape the block header shares; the driver does not read it.
UINT8* AddBlock(UINT8* Block, const EFI_GUID& Guid, UINT16 Size) {
  sim::PutLe16(Block, Hob::kType, Hob::kTypeGuidExtension);
  sim::PutLe16(Block, ConfigBlockHeader::kBlockSize, Size);
  __builtin_memcpy(Block + ConfigBlockHeader::kBlockGuid, &Guid, sizeof(Guid));
  return Block + Size;
}

void FillGraphicsConfig(UINT8* Block) {
  for (const GraphicsValue& G : kGraphicsValues) {
    sim::PutLe8(Block, G.BlockOffset, G.Value);
  }
  sim::PutLe8(Block, GraphicsConfig::kPlatformConfig, kPlatformConfigValue);
  sim::PutLe32(Block, GraphicsConfig::kPlatformEvents, kPlatformEventsValue);
  for (UINTN I = 0; I < GraphicsConfig::kBacklightLevelCount; ++I) {
    sim::PutLe16(Block, GraphicsConfig::kBacklightLevelMap + 2 * I, BacklightLevel(I));
  }
}

void FillPcieConfig(UINT8* Block) {
  for (UINTN I = 0; I < kPegRootPorts; ++I) {
    UINTN Record = PcieConfig::kPegPowerMgmt + PcieConfig::kPegPowerMgmtSize * I;
    sim::PutLe8(Block, Record + PcieConfig::kObffEnable, kObffEnable[I]);
    sim::PutLe8(Block, Record + PcieConfig::kLtrEnable, kLtrEnable[I]);
  }
}

// Two {base, limit} ranges owned by this "platform module" (the space after the table).
void FillSaMiscConfig(UINT8* Block, UINT8* Ranges) {
  UINT8* Rmrr1 = Ranges;
  UINT8* Rmrr3 = Ranges + SaMiscConfig::kRangeSize;
  sim::PutLe64(Rmrr1, SaMiscConfig::kRangeBase, 0x000E0000);
  sim::PutLe64(Rmrr1, SaMiscConfig::kRangeLimit, 0x000EFFFF);
  sim::PutLe64(Rmrr3, SaMiscConfig::kRangeBase, 0x000F0000);
  sim::PutLe64(Rmrr3, SaMiscConfig::kRangeLimit, 0x000FFFFF);
  sim::PutLe64(Block, SaMiscConfig::kRmrr1Range, reinterpret_cast<UINTN>(Rmrr1));
  sim::PutLe64(Block, SaMiscConfig::kRmrr3Range, reinterpret_cast<UINTN>(Rmrr3));
}

// The length of the HOB list up to its end HOB; false when it is malformed.
bool HobListLength(const UINT8* List, UINTN* Used) {
  *Used = 0;
  for (;;) {
    UINT16 Type = sim::GetLe16(List, *Used + Hob::kType);
    UINT16 Length = sim::GetLe16(List, *Used + Hob::kLength);
    if (Type == Hob::kTypeEndOfList) {
      return true;
    }
    if (Length < Hob::kEndOfListSize || *Used > 16 * 1024 * 1024) {
      return false;
    }
    *Used += Length;
  }
}

void FillSaDataHob(UINT8* SaData) {
  sim::PutLe16(SaData, Hob::kType, Hob::kTypeGuidExtension);
  sim::PutLe16(SaData, Hob::kLength, kSaDataHobLength);
  __builtin_memcpy(SaData + Hob::kGuid, &SaDataHob::kGuid, sizeof(EFI_GUID));
  for (const HobValue& H : kHobValues) {
    sim::PutLe8(SaData, H.HobOffset, H.Value);
  }
  // x2APIC opt-out and DMA control opt-in set; no payload limit on any root port.
  sim::PutLe8(SaData, SaDataHob::kX2ApicOptOut, 1);
  sim::PutLe8(SaData, SaDataHob::kDmaControlOptIn, 1);
  for (UINTN I = 0; I < kPegRootPorts; ++I) {
    sim::PutLe8(SaData, SaDataHob::kMaxPayloadLimit + I, kNoPayloadLimit);
  }
}

void FillEndOfList(UINT8* End) {
  sim::PutLe16(End, Hob::kType, Hob::kTypeEndOfList);
  sim::PutLe16(End, Hob::kLength, Hob::kEndOfListSize);
}

}  // namespace

EFI_STATUS PublishSaPolicy() {
  auto* Table = static_cast<UINT8*>(AllocateZero(EfiBootServicesData, kPolicySize + kRangesSize));
  if (Table == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  sim::PutLe16(Table, ConfigBlockTable::kTableSize, static_cast<UINT16>(kPolicySize));
  sim::PutLe16(Table, ConfigBlockTable::kNumberOfBlocks, kBlockCount);
  UINT8* Graphics = Table + ConfigBlockTable::kFirstBlock;
  UINT8* Pcie = AddBlock(Graphics, GraphicsConfig::kGuid, kGraphicsSize);
  UINT8* Misc = AddBlock(Pcie, PcieConfig::kGuid, kPcieSize);
  UINT8* Sg = AddBlock(Misc, SaMiscConfig::kGuid, kMiscSize);
  AddBlock(Sg, SwitchableGraphicsConfig::kGuid, kSgSize);
  FillGraphicsConfig(Graphics);
  FillPcieConfig(Pcie);
  FillSaMiscConfig(Misc, Table + kPolicySize);

  EFI_HANDLE Handle = nullptr;
  return sBS->InstallProtocolInterface(&Handle, &ConfigBlockTable::kProtocolGuid,
                                       EFI_NATIVE_INTERFACE, Table);
}

EFI_STATUS PublishHobList(const VOID** Original) {
  const auto* List = static_cast<const UINT8*>(FindConfigTable(layout::kHobListGuid));
  *Original = List;
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN Used = 0;
  if (!HobListLength(List, &Used)) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINTN Size = Used + kSaDataHobLength + Hob::kEndOfListSize;
  auto* Copy = static_cast<UINT8*>(AllocateZero(EfiBootServicesData, Size));
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  __builtin_memcpy(Copy, List, Used);
  UINT8* SaData = Copy + Used;
  FillSaDataHob(SaData);
  UINT8* End = SaData + kSaDataHobLength;
  FillEndOfList(End);
  if (sim::GetLe16(Copy, Hob::kType) == Hob::kTypeHandoff) {
    sim::PutLe64(Copy, Hob::kHandoffEndOfHobList, reinterpret_cast<UINTN>(End));
  }
  return sBS->InstallConfigurationTable(&layout::kHobListGuid, Copy);
}

}  // namespace probe
