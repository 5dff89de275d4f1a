// DMAR table update: the template from the firmware file gets the OEM fields, the flags, the
// remapping units' register bases, the I/O APIC and HPET scopes and the reserved memory ranges
// of this machine; scopes of absent functions and structures left without scopes are dropped,
// and the remaining structures are packed together before the table is installed.
#include "driver/acpi/dmar.h"

#include "driver/acpi/dmar_check.h"
#include "driver/acpi/dmar_layout.h"
#include "driver/acpi/firmware_file.h"
#include "driver/core/driver_state.h"
#include "driver/core/library_init.h"
#include "driver/core/mch_bar.h"
#include "driver/core/policy.h"
#include "driver/platform/base_lib.h"
#include "driver/platform/chipset_regs.h"
#include "driver/platform/debug_log.h"
#include "driver/platform/protocols/acpi_table.h"
#include "driver/platform/protocols/pcd.h"
#include "driver/platform/sa_regs.h"
#include "driver/platform/uefi_globals.h"

namespace {

// IoApicHpetHob locations: bus 8 bits, device 5 bits, function 3 bits each; the I/O APIC's in
// the upper half, the HPET's in the lower half (bits above a location's 16 are ignored).
constexpr UINT32 kIoApicLocationShift = 16;
constexpr UINT32 kHpetLocationShift = 0;
constexpr UINT32 kLocationBusMask = 0xFF;
constexpr UINT32 kLocationDeviceShift = 8;
constexpr UINT32 kLocationDeviceMask = 0x1F;
constexpr UINT32 kLocationFunctionShift = 13;
constexpr UINT32 kLocationFunctionMask = 0x7;

constexpr UINT64 kPageMask = 0xFFF;

const UINT8 kDmarOemId[6] = {'V', 'E', 'X', 'I', 'L', ' '};
const UINT8 kDmarCreatorId[4] = {'V', 'E', 'X', 'L'};

// ---- Inputs ----

UINT8 SaDataHobByte(UINT32 Offset) {
  return gSaCore.SaDataHob == nullptr ? 0 : ReadByteAt(gSaCore.SaDataHob, Offset);
}

BOOLEAN ScopeIsIgd(const UINT8* Scope) {
  return ReadByteAt(Scope, kDmarScopeDeviceOffset) == kIgdDevice &&
         ReadByteAt(Scope, kDmarScopeFunctionOffset) == kIgdFunction;
}

BOOLEAN IgdPresentForDmar(VOID) {
  return PciRead32(kSaBus, kIgdDevice, kIgdFunction, kPciVendorId) != kPciAbsentDword;
}

// The {base, limit} pair behind a SaMiscConfig pointer; {0, 0} without the pointer.
VOID ReadMiscRange(UINT64 Pointer, UINT64* Base, UINT64* Limit) {
  *Base = 0;
  *Limit = 0;
  if (Pointer == 0) {
    return;
  }
  const VOID* Range = reinterpret_cast<const VOID*>(static_cast<UINTN>(Pointer));
  *Base = Read64At(Range, 0);
  *Limit = Read64At(Range, sizeof(UINT64));
}

// ---- Template checks ----

// Every scope of the structure fills one 8-byte slot (its header and one path entry): scopes are
// kept, moved and dropped slot by slot, so a scope that gives itself another length would be
// published with a length that passes its slot, or leaves part of it unread.
BOOLEAN ScopesFillTheirSlots(const UINT8* Structure, UINT32 HeaderSize, UINT16 Length) {
  for (UINT32 Slot = HeaderSize; Slot < Length; Slot += kDmarScopeSize) {
    if (ReadByteAt(Structure + Slot, kDmarScopeLengthOffset) != kDmarScopeSize) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN StructureFits(const UINT8* Table, UINT32 Offset, UINT16 Type, UINT32 HeaderSize,
                      UINT32 SlotSize) {
  UINT16 Length = Read16At(Table + Offset, kDmarStructLengthOffset);
  return Read16At(Table + Offset, kDmarStructTypeOffset) == Type && Length >= HeaderSize &&
         Length <= SlotSize && (Length - HeaderSize) % kDmarScopeSize == 0 &&
         ScopesFillTheirSlots(Table + Offset, HeaderSize, Length);
}

// ---- Header ----

VOID SetHeaderFlags(UINT8* Table) {
  UINT8 Flags = ReadByteAt(Table, kDmarFlagsOffset);
  if (gSaCore.InterruptRemapSupport != 0) {
    Flags |= kDmarFlagInterruptRemap;
  }
  if (SaDataHobByte(kSaDataHobX2ApicOptOut) == 1) {
    Flags |= kDmarFlagX2ApicOptOut;
  } else {
    Flags &= static_cast<UINT8>(~kDmarFlagX2ApicOptOut);
  }
  if (SaDataHobByte(kSaDataHobDmaControlOptIn) == 1) {
    Flags |= kDmarFlagDmaControlOptIn;
  }
  WriteByteAt(Table, kDmarFlagsOffset, Flags);
}

// The platform's default OEM table ID; the template's own stays when there is no PCD service.
VOID SetOemTableId(UINT8* Table) {
  PCD_PROTOCOL* Pcd;
  EFI_STATUS Status = LocateProtocolInterface(&kPcdProtocolGuid, reinterpret_cast<VOID**>(&Pcd));
  if (EFI_ERROR(Status) || Pcd == nullptr) {
    DEBUG((kDebugWarn, "no PCD protocol, DMAR OEM table ID from the template: %r\n", Status));
    return;
  }
  Write64At(Table, kAcpiHeaderOemTableIdOffset, Pcd->Get64(kPcdAcpiDefaultOemTableIdToken));
}

VOID SetHeaderOemFields(UINT8* Table) {
  CopyMem(Table + kAcpiHeaderOemIdOffset, kDmarOemId, sizeof(kDmarOemId));
  SetOemTableId(Table);
  Write32At(Table, kAcpiHeaderOemRevisionOffset, kDmarOemRevision);
  CopyMem(Table + kAcpiHeaderCreatorIdOffset, kDmarCreatorId, sizeof(kDmarCreatorId));
  Write32At(Table, kAcpiHeaderCreatorRevisionOffset, kDmarCreatorRevision);
}

// ---- Ranges and register bases ----

// Stolen memory of the integrated graphics device: data memory (GMS) and GTT memory (GGMS) lie
// just below the top of low usable DRAM. A size that is 0, or more than lies below TOLUD, names
// no memory the device can own: the range is left at 0, and RMRR 2 goes with it.
VOID SetStolenMemoryRange(UINT8* Table) {
  UINT16 GraphicsControl = HostBridgeRead16(kHostBridgeGraphicsControl);
  UINT64 Size = GraphicsDataStolenBytes(GraphicsControl) + GraphicsGttStolenBytes(GraphicsControl);
  UINT64 Tolud = HostBridgeRead32(kHostBridgeTolud) & ~kHostBridgeToludLock;
  UINT64 Base = 0;
  UINT64 Limit = 0;
  if (Size == 0 || Size > Tolud) {
    DEBUG((kDebugWarn,
           "DMAR: graphics stolen memory of 0x%lx bytes does not fit below TOLUD 0x%lx, "
           "reserved region dropped: %r\n",
           Size, Tolud, EFI_BAD_BUFFER_SIZE));
  } else {
    Base = Tolud - Size;
    Limit = Tolud - 1;
  }
  Write64At(Table, kDmarRmrr2Offset + kRmrrBaseOffset, Base);
  Write64At(Table, kDmarRmrr2Offset + kRmrrLimitOffset, Limit);
}

// RMRR 1 covers whole pages; RMRR 3 takes its range as given.
VOID SetPlatformRanges(UINT8* Table, const SA_MISC_CONFIG* Misc) {
  UINT64 Base;
  UINT64 Limit;
  ReadMiscRange(Misc == nullptr ? 0 : Misc->Rmrr1RangePointer, &Base, &Limit);
  if (Limit != 0) {
    Base &= ~kPageMask;
    Limit = (Limit & ~kPageMask) + kPageMask;
  }
  Write64At(Table, kDmarRmrr1Offset + kRmrrBaseOffset, Base);
  Write64At(Table, kDmarRmrr1Offset + kRmrrLimitOffset, Limit);

  ReadMiscRange(Misc == nullptr ? 0 : Misc->Rmrr3RangePointer, &Base, &Limit);
  Write64At(Table, kDmarRmrr3Offset + kRmrrBaseOffset, Base);
  Write64At(Table, kDmarRmrr3Offset + kRmrrLimitOffset, Limit);
}

// Register bases of both remapping units, from the memory-controller block at its full 64-bit
// base (it may lie above 4 GB). A block that does not decode, or a unit that is not enabled,
// gives base 0: the unit is not there and is dropped.
VOID SetUnitBases(UINT8* Table) {
  UINT64 MchBar = GetMchBarBase("DMA-remapping unit bases in the DMAR");
  Write64At(Table, kDmarDrhdAOffset + kDrhdRegisterBaseOffset,
            GetDmaRemapUnitBase(MchBar, kMchBarGfxDmaRemapBase));
  Write64At(Table, kDmarDrhdBOffset + kDrhdRegisterBaseOffset,
            GetDmaRemapUnitBase(MchBar, kMchBarDefaultDmaRemapBase));
}

// ---- Scopes ----

// Decides whether the scope at Index (in its own slot) stays; may update its fields first.
// FirstSlot is TRUE while no earlier scope of the structure was kept.
typedef BOOLEAN (*ScopeDecision)(UINT8* Structure, UINT32 Index, UINT8* Scope, BOOLEAN FirstSlot,
                                 VOID* Context);

// Walks the scopes in use, moves each kept scope down over the removed ones before it, and
// stores the structure's new length (8 less per removed scope).
UINT16 CompactScopes(UINT8* Structure, UINT32 HeaderSize, ScopeDecision Decide, VOID* Context) {
  UINT16 Length = Read16At(Structure, kDmarStructLengthOffset);
  if (Length < HeaderSize) {
    return Length;
  }
  UINT32 Count = (Length - HeaderSize) / kDmarScopeSize;
  UINT32 Cursor = HeaderSize;
  for (UINT32 Index = 0; Index < Count; Index++) {
    UINT32 Slot = HeaderSize + Index * kDmarScopeSize;
    if (Decide(Structure, Index, Structure + Slot, Cursor == HeaderSize, Context)) {
      if (Cursor < Slot) {
        CopyMem(Structure + Cursor, Structure + Slot, kDmarScopeSize);
      }
      Cursor += kDmarScopeSize;
    } else {
      Length = static_cast<UINT16>(Length - kDmarScopeSize);
    }
  }
  Write16At(Structure, kDmarStructLengthOffset, Length);
  return Length;
}

// A unit left without scopes is dropped unless it covers all remaining devices.
UINT16 UnitLengthAfterPruning(const UINT8* Unit, UINT16 Length) {
  if (Length > kDrhdHeaderSize || ReadByteAt(Unit, kDrhdFlagsOffset) == kDrhdFlagIncludePciAll) {
    return Length;
  }
  return 0;
}

// DRHD A serves the integrated graphics device through its single scope slot. The first run
// drops that scope while the device is present; any later run keeps it.
VOID PruneDrhdA(UINT8* Table) {
  UINT8* Unit = Table + kDmarDrhdAOffset;
  UINT16 Length = Read16At(Unit, kDmarStructLengthOffset);
  if (Length >= kDrhdHeaderSize + kDmarScopeSize) {
    UINT8* Scope = Unit + kDrhdHeaderSize;
    BOOLEAN Removed = DmarScopeFailsRule(Scope) || Read64At(Unit, kDrhdRegisterBaseOffset) == 0;
    if (ScopeIsIgd(Scope) && IgdPresentForDmar() && gDmar.DrhdIgdScopeDropPending) {
      Removed = TRUE;
      gDmar.DrhdIgdScopeDropPending = FALSE;
    }
    if (Removed) {
      Length = static_cast<UINT16>(Length - kDmarScopeSize);
    }
  }
  Write16At(Unit, kDmarStructLengthOffset, UnitLengthAfterPruning(Unit, Length));
}

// A unit at register base 0 cannot be programmed, and the operating system discards the whole
// table when it reports one there: the unit goes, whatever its Flags say.
VOID DropUnitWithoutRegisters(UINT8* Table, UINT32 Offset) {
  UINT8* Unit = Table + Offset;
  if (Read16At(Unit, kDmarStructLengthOffset) == 0 ||
      Read64At(Unit, kDrhdRegisterBaseOffset) != 0) {
    return;
  }
  DEBUG((kDebugWarn, "DMAR: remapping unit at offset %u has register base 0: dropped\n", Offset));
  Write16At(Unit, kDmarStructLengthOffset, 0);
}

VOID SetScopeLocation(UINT8* Scope, UINT32 Location) {
  WriteByteAt(Scope, kDmarScopeStartBusOffset, static_cast<UINT8>(Location & kLocationBusMask));
  WriteByteAt(Scope, kDmarScopeDeviceOffset,
              static_cast<UINT8>((Location >> kLocationDeviceShift) & kLocationDeviceMask));
  WriteByteAt(Scope, kDmarScopeFunctionOffset,
              static_cast<UINT8>((Location >> kLocationFunctionShift) & kLocationFunctionMask));
}

UINT8 ReadIoApicId(VOID) {
  MmioWrite8(kIoApicIndexRegister, kIoApicIdRegisterIndex);
  return static_cast<UINT8>(MmioRead32(kIoApicDataRegister) >> kIoApicIdShift);
}

// With interrupt remapping the I/O APIC and HPET scopes get their locations from the HOB (and
// the I/O APIC its ID); without it both scopes go and the unit keeps the others.
BOOLEAN DecideDrhdBScope(UINT8*, UINT32 Index, UINT8* Scope, BOOLEAN, VOID* Context) {
  UINT32 Locations = *static_cast<const UINT32*>(Context);
  if (gSaCore.InterruptRemapSupport == 0) {
    return Index != kDrhdBIoApicScopeIndex && Index != kDrhdBHpetScopeIndex;
  }
  if (Index == kDrhdBIoApicScopeIndex) {
    SetScopeLocation(Scope, Locations >> kIoApicLocationShift);
    WriteByteAt(Scope, kDmarScopeEnumerationIdOffset, ReadIoApicId());
  } else if (Index == kDrhdBHpetScopeIndex) {
    SetScopeLocation(Scope, Locations >> kHpetLocationShift);
  }
  return TRUE;
}

// Without the IoApicHpetHob the unit stays exactly as in the template.
VOID PatchDrhdB(UINT8* Table) {
  const EFI_HOB_GUID_TYPE* Hob = FindGuidHob(&kIoApicHpetHobGuid);
  if (Hob == nullptr || Hob->Header.HobLength < kIoApicHpetHobSize) {
    return;
  }
  UINT32 Locations = Read32At(Hob, kIoApicHpetHobLocations);
  UINT8* Unit = Table + kDmarDrhdBOffset;
  UINT16 Length = CompactScopes(Unit, kDrhdHeaderSize, DecideDrhdBScope, &Locations);
  Write16At(Unit, kDmarStructLengthOffset, UnitLengthAfterPruning(Unit, Length));
}

// A region with no limit, or one that ends before it starts, describes no memory: the operating
// system rejects a table that reports one, so its scopes go and with them the structure.
BOOLEAN RmrrRangeUsable(const UINT8* Structure) {
  UINT64 Limit = Read64At(Structure, kRmrrLimitOffset);
  return Limit != 0 && Limit >= Read64At(Structure, kRmrrBaseOffset);
}

// Logs a region that ends before it starts once per structure; PruneRmrr drops it.
VOID NoteInvertedRmrr(const UINT8* Structure) {
  UINT64 Base = Read64At(Structure, kRmrrBaseOffset);
  UINT64 Limit = Read64At(Structure, kRmrrLimitOffset);
  if (Limit != 0 && Limit < Base) {
    DEBUG((kDebugWarn, "DMAR: reserved region 0x%lx..0x%lx ends before it starts: dropped\n", Base,
           Limit));
  }
}

BOOLEAN DecideRmrrScope(UINT8* Structure, UINT32, UINT8* Scope, BOOLEAN FirstSlot, VOID*) {
  BOOLEAN Keep = !DmarScopeFailsRule(Scope);
  // The first run drops the integrated graphics device's scope when it heads the structure.
  if (FirstSlot && ScopeIsIgd(Scope) && gDmar.RmrrIgdScopeDropPending) {
    Keep = FALSE;
    gDmar.RmrrIgdScopeDropPending = FALSE;
  }
  if (!RmrrRangeUsable(Structure)) {
    Keep = FALSE;
  }
  return Keep;
}

// ---- Rebuild ----

struct DmarSlot {
  UINT32 Offset;
};
const DmarSlot kMovableSlots[] = {
    {kDmarDrhdBOffset}, {kDmarRmrr1Offset}, {kDmarRmrr2Offset}, {kDmarRmrr3Offset}};

// Packs the structures that kept a length behind the header; returns the new table length.
UINT32 RebuildTable(UINT8* Table) {
  UINT32 Write = kDmarHeaderSize + Read16At(Table + kDmarDrhdAOffset, kDmarStructLengthOffset);
  for (const DmarSlot& Slot : kMovableSlots) {
    UINT16 Length = Read16At(Table + Slot.Offset, kDmarStructLengthOffset);
    if (Length == 0) {
      continue;
    }
    if (Write != Slot.Offset) {
      CopyMem(Table + Write, Table + Slot.Offset, Length);
    }
    Write += Length;
  }
  return Write;
}

// The checksum byte is adjusted for the change of the length's low byte; the installed copy
// gets its final checksum from the ACPI table service.
VOID FinishHeader(UINT8* Table, UINT32 OldLength, UINT32 NewLength) {
  UINT8 Checksum = ReadByteAt(Table, kAcpiHeaderChecksumOffset);
  WriteByteAt(Table, kAcpiHeaderChecksumOffset,
              static_cast<UINT8>(Checksum + static_cast<UINT8>(OldLength - NewLength)));
  Write32At(Table, kAcpiHeaderLengthOffset, NewLength);
}

// ---- Update ----

BOOLEAN DmarUpdateWanted(VOID) {
  // The HOB says whether PEI left DMA remapping enabled; without it nothing is published.
  if (gSaCore.SaDataHob == nullptr || SaDataHobByte(kSaDataHobDmaRemapDisable) == 1) {
    return FALSE;
  }
  return (HostBridgeRead32(kHostBridgeCapabilitiesA) & kCapabilitiesADmaRemapDisabled) == 0;
}

// Stops the walk at the first remapping unit, noting it in Context (a BOOLEAN).
UINT32 NoteRemappingUnit(const UINT8* Table, UINT32 Offset, UINT32, VOID* Context) {
  if (Read16At(Table + Offset, kDmarStructTypeOffset) == kDmarTypeDrhd) {
    *static_cast<BOOLEAN*>(Context) = TRUE;
    return 0;
  }
  return Read16At(Table + Offset, kDmarStructLengthOffset);
}

// TRUE when the packed table still reports a remapping unit. A table without one tells the
// operating system nothing it can use, and one that reports only reserved regions is rejected.
BOOLEAN HasRemappingUnit(const UINT8* Table) {
  BOOLEAN Found = FALSE;
  WalkDmarStructures(Table, NoteRemappingUnit, &Found);
  return Found;
}

BOOLEAN IsDmarSection(const VOID* Section, UINTN Size) {
  return Section != nullptr && Size >= sizeof(UINT32) && Read32At(Section, 0) == kDmarSignature;
}

// Returns the last DMAR section of the file that fits the template (the caller frees it), or
// NULL; superseded and unusable sections are freed here. Only the chosen section is patched
// later: patching a superseded one would use up the one-shot IGD flags on a discarded copy.
VOID* ReadLastTemplate(EFI_FIRMWARE_VOLUME2_PROTOCOL* Volume, UINTN* KeptSize) {
  VOID* Kept = nullptr;
  *KeptSize = 0;
  for (UINTN Instance = 0;; Instance++) {
    VOID* Section = nullptr;
    UINTN Size = 0;
    EFI_STATUS Status = ReadRawSection(Volume, &kDmarTemplateFileGuid, Instance, &Section, &Size);
    if (Status != EFI_SUCCESS) {
      if (Section != nullptr) {
        FreePoolBuffer(Section);
      }
      break;
    }
    if (IsDmarSection(Section, Size) && DmarTemplateFits(Section, Size)) {
      if (Kept != nullptr) {
        FreePoolBuffer(Kept);
      }
      Kept = Section;
      *KeptSize = Size;
    } else {
      FreePoolBuffer(Section);
    }
  }
  return Kept;
}

VOID UninstallEarlierCopy(EFI_ACPI_TABLE_PROTOCOL* Acpi) {
  if (gDmar.DmarInstalled) {
    EFI_STATUS Status = Acpi->UninstallAcpiTable(Acpi, gDmar.DmarTableKey);
    if (EFI_ERROR(Status)) {
      DEBUG((kDebugError, "earlier DMAR copy not uninstalled: %r\n", Status));
    }
    gDmar.DmarInstalled = FALSE;
  }
  gDmar.DmarTableKey = 0;
}

VOID InstallCopy(EFI_ACPI_TABLE_PROTOCOL* Acpi, VOID* Table) {
  UINTN Key = 0;
  EFI_STATUS Status =
      Acpi->InstallAcpiTable(Acpi, Table, Read32At(Table, kAcpiHeaderLengthOffset), &Key);
  if (!EFI_ERROR(Status)) {
    gDmar.DmarTableKey = Key;
    gDmar.DmarInstalled = TRUE;
  } else {
    DEBUG((kDebugError, "DMAR not installed: %r\n", Status));
  }
}

}  // namespace

DmarState gDmar = {FALSE, 0, TRUE, TRUE};

const DmarState* GetDmarState(VOID) {
  return &gDmar;
}

#if defined(SADXE_HOST_BUILD)
VOID ResetDmarState(VOID) {
  gDmar.DmarInstalled = FALSE;
  gDmar.DmarTableKey = 0;
  gDmar.DrhdIgdScopeDropPending = TRUE;
  gDmar.RmrrIgdScopeDropPending = TRUE;
}
#endif

BOOLEAN DmarTemplateFits(const VOID* Section, UINTN Size) {
  if (Section == nullptr || Size < kDmarTemplateSize) {
    return FALSE;
  }
  const UINT8* Table = static_cast<const UINT8*>(Section);
  return Read32At(Table, 0) == kDmarSignature &&
         Read32At(Table, kAcpiHeaderLengthOffset) == kDmarTemplateSize &&
         StructureFits(Table, kDmarDrhdAOffset, kDmarTypeDrhd, kDrhdHeaderSize,
                       kDmarDrhdASlotSize) &&
         StructureFits(Table, kDmarDrhdBOffset, kDmarTypeDrhd, kDrhdHeaderSize,
                       kDmarDrhdBSlotSize) &&
         StructureFits(Table, kDmarRmrr1Offset, kDmarTypeRmrr, kRmrrHeaderSize,
                       kDmarRmrr1SlotSize) &&
         StructureFits(Table, kDmarRmrr2Offset, kDmarTypeRmrr, kRmrrHeaderSize,
                       kDmarRmrr2SlotSize) &&
         StructureFits(Table, kDmarRmrr3Offset, kDmarTypeRmrr, kRmrrHeaderSize, kDmarRmrr3SlotSize);
}

VOID PruneRmrr(UINT8* Structure) {
  NoteInvertedRmrr(Structure);
  UINT16 Length = CompactScopes(Structure, kRmrrHeaderSize, DecideRmrrScope, nullptr);
  if (Length <= kRmrrHeaderSize) {
    Write16At(Structure, kDmarStructLengthOffset, 0);
  }
}

EFI_STATUS PatchDmar(VOID* Table, UINTN Size) {
  if (!DmarTemplateFits(Table, Size)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8* Template = static_cast<UINT8*>(Table);
  UINT32 OldLength = Read32At(Template, kAcpiHeaderLengthOffset);
  const SA_MISC_CONFIG* Misc = FindSaMiscConfig(kSaMiscConfigRangePointersEnd);

  SetHeaderFlags(Template);
  SetHeaderOemFields(Template);
  SetStolenMemoryRange(Template);
  SetPlatformRanges(Template, Misc);
  SetUnitBases(Template);

  UINT8 Work[kDmarTemplateSize];
  CopyMem(Work, Template, sizeof(Work));
  PruneDrhdA(Work);
  PatchDrhdB(Work);
  DropUnitWithoutRegisters(Work, kDmarDrhdAOffset);
  DropUnitWithoutRegisters(Work, kDmarDrhdBOffset);
  PruneRmrr(Work + kDmarRmrr1Offset);
  PruneRmrr(Work + kDmarRmrr2Offset);
  PruneRmrr(Work + kDmarRmrr3Offset);
  UINT32 NewLength = RebuildTable(Work);
  FinishHeader(Work, OldLength, NewLength);
  CopyMem(Template, Work, NewLength);
  return EFI_SUCCESS;
}

VOID UpdateDmarTable(VOID) {
  if (!DmarUpdateWanted()) {
    DEBUG((kDebugInfo, "DMA remapping off, no DMAR\n"));
    return;
  }
  EFI_ACPI_TABLE_PROTOCOL* Acpi;
  EFI_STATUS Status =
      LocateProtocolInterface(&kEfiAcpiTableProtocolGuid, reinterpret_cast<VOID**>(&Acpi));
  if (EFI_ERROR(Status) || Acpi == nullptr) {
    DEBUG((kDebugWarn, "no ACPI table protocol, no DMAR: %r\n", Status));
    return;
  }
  FirmwareFileLocation Location = {nullptr, EFI_NOT_FOUND, FALSE};
  Status = FindFirmwareFile(&kDmarTemplateFileGuid, kFirmwareFileAcceptSuccessOnly, &Location);
  if (Location.Volume == nullptr) {
    DEBUG((kDebugWarn, "no firmware volume for the DMAR template: %r\n", Status));
    return;
  }
  UINTN TableSize = 0;
  VOID* Table = Location.Accepted ? ReadLastTemplate(Location.Volume, &TableSize) : nullptr;
  UninstallEarlierCopy(Acpi);
  if (Table == nullptr) {
    if (Location.Accepted) {
      DEBUG((kDebugWarn, "no DMAR template fits in file %g\n", &kDmarTemplateFileGuid));
    } else {
      DEBUG((kDebugWarn, "DMAR template file %g not read: %r\n", &kDmarTemplateFileGuid,
             Location.ReadFileStatus));
    }
    return;
  }
  Status = PatchDmar(Table, TableSize);
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugError, "DMAR template not patched: %r\n", Status));
  }
  if (!HasRemappingUnit(static_cast<const UINT8*>(Table))) {
    DEBUG((kDebugError, "DMAR: no remapping unit left, table not installed: %r\n", EFI_NOT_FOUND));
    FreePoolBuffer(Table);
    return;
  }
  // A table that says something untrue about this machine is worse than none: the operating
  // system would program units or reserve memory from it.
  Status = CheckDmarTable(static_cast<const UINT8*>(Table));
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugError, "DMAR: patched table breaks its rules, not installed: %r\n", Status));
    FreePoolBuffer(Table);
    return;
  }
  InstallCopy(Acpi, Table);
  FreePoolBuffer(Table);
}
