#include "driver/acpi/dmar_check.h"

#include "driver/acpi/dmar_layout.h"
#include "driver/acpi/dmar_scope.h"
#include "driver/platform/base_lib.h"
#include "driver/platform/debug_log.h"

namespace {

constexpr UINT64 kDmarUnitBaseAlignment = 0xFFF;  // register sets are 4 KB pages
constexpr UINT64 kDmarUnitBaseAllOnes = 0xFFFFFFFFFFFFFFFFULL;
constexpr UINT32 kDmarMaxUnits = 8;  // more than any template this driver patches

struct DmarCheck {
  const UINT8* Table;
  UINT32 Broken;
  UINT64 UnitBases[kDmarMaxUnits];
  UINT32 UnitCount;
};

VOID Broken(DmarCheck* Check, UINT32 Offset, const CHAR8* Rule) {
  DEBUG(
      (kDebugError, "DMAR: structure at offset %u: %a: %r\n", Offset, Rule, EFI_COMPROMISED_DATA));
  Check->Broken++;
}

UINT32 HeaderSizeOf(UINT16 Type) {
  return Type == kDmarTypeDrhd ? kDrhdHeaderSize : kRmrrHeaderSize;
}

BOOLEAN IsInterruptScope(UINT8 Type) {
  return Type == kDmarScopeIoApic || Type == kDmarScopeHpet;
}

BOOLEAN IsPciScope(UINT8 Type) {
  return Type == kDmarScopePciEndpoint || Type == kDmarScopePciBridge;
}

// One scope of the structure at Offset; FALSE when its length does not fit (the walk ends).
BOOLEAN CheckScope(DmarCheck* Check, UINT32 Offset, const UINT8* Scope, UINT32 Room) {
  UINT8 Length = ReadByteAt(Scope, kDmarScopeLengthOffset);
  if (Room < kDmarScopeSize || Length < kDmarScopeSize || Length > Room ||
      (Length - kDmarScopeHeaderSize) % kDmarScopePathEntrySize != 0) {
    Broken(Check, Offset, "a device scope's length does not fit the structure");
    return FALSE;
  }
  UINT8 Type = ReadByteAt(Scope, kDmarScopeTypeOffset);
  if (IsInterruptScope(Type) &&
      (ReadByteAt(Check->Table, kDmarFlagsOffset) & kDmarFlagInterruptRemap) == 0) {
    Broken(Check, Offset, "I/O APIC or HPET scope without the interrupt-remapping flag");
  }
  if (IsPciScope(Type) && DmarScopeRuleFor(DmarScopeKey(Scope)) != kDmarScopeRuleKeep &&
      DmarScopeFunctionAbsent(Scope)) {
    Broken(Check, Offset, "device scope names an absent function");
  }
  return TRUE;
}

// A scope count that says nothing: a scope did not fit, and that is already logged.
constexpr UINT32 kDmarScopesUnreadable = 0xFFFFFFFF;

// The scopes fill the structure exactly; returns how many there are.
UINT32 CheckScopes(DmarCheck* Check, UINT32 Offset, UINT32 HeaderSize, UINT16 Length) {
  UINT32 Count = 0;
  for (UINT32 At = HeaderSize; At < Length; Count++) {
    const UINT8* Scope = Check->Table + Offset + At;
    if (!CheckScope(Check, Offset, Scope, Length - At)) {
      return kDmarScopesUnreadable;
    }
    At += ReadByteAt(Scope, kDmarScopeLengthOffset);
  }
  return Count;
}

VOID CheckUnit(DmarCheck* Check, UINT32 Offset, UINT32 Scopes) {
  const UINT8* Unit = Check->Table + Offset;
  UINT64 Base = Read64At(Unit, kDrhdRegisterBaseOffset);
  if (Base == 0 || Base == kDmarUnitBaseAllOnes || (Base & kDmarUnitBaseAlignment) != 0) {
    Broken(Check, Offset, "remapping unit's register base is 0, all ones or not 4 KB aligned");
  }
  for (UINT32 Index = 0; Index < Check->UnitCount; Index++) {
    if (Check->UnitBases[Index] == Base) {
      Broken(Check, Offset, "two remapping units share one register base");
    }
  }
  if (Check->UnitCount < kDmarMaxUnits) {
    Check->UnitBases[Check->UnitCount++] = Base;
  }
  if (Scopes == 0 && (ReadByteAt(Unit, kDrhdFlagsOffset) & kDrhdFlagIncludePciAll) == 0) {
    Broken(Check, Offset, "remapping unit serves no device");
  }
}

VOID CheckRegion(DmarCheck* Check, UINT32 Offset, UINT32 Scopes) {
  const UINT8* Region = Check->Table + Offset;
  if (Read64At(Region, kRmrrBaseOffset) > Read64At(Region, kRmrrLimitOffset)) {
    Broken(Check, Offset, "reserved region's base lies above its limit");
  }
  if (Scopes == 0) {
    Broken(Check, Offset, "reserved region has no device scope");
  }
}

// One structure; returns its length, 0 when it cannot be walked past.
UINT32 CheckStructure(const UINT8* Table, UINT32 Offset, UINT32 TableLength, VOID* Context) {
  DmarCheck* Check = static_cast<DmarCheck*>(Context);
  const UINT8* Structure = Table + Offset;
  UINT16 Type = Read16At(Structure, kDmarStructTypeOffset);
  UINT16 Length = Read16At(Structure, kDmarStructLengthOffset);
  if (Type != kDmarTypeDrhd && Type != kDmarTypeRmrr) {
    Broken(Check, Offset, "structure of a type this driver never publishes");
    return 0;
  }
  UINT32 HeaderSize = HeaderSizeOf(Type);
  if (Length < HeaderSize || Length > TableLength - Offset) {
    Broken(Check, Offset, "structure length shorter than its header or past the table");
    return 0;
  }
  UINT32 Scopes = CheckScopes(Check, Offset, HeaderSize, Length);
  if (Type == kDmarTypeDrhd) {
    CheckUnit(Check, Offset, Scopes);
  } else {
    CheckRegion(Check, Offset, Scopes);
  }
  return Length;
}

}  // namespace

VOID WalkDmarStructures(const UINT8* Table, DmarStructureVisitor Visit, VOID* Context) {
  UINT32 TableLength = Read32At(Table, kAcpiHeaderLengthOffset);
  for (UINT32 Offset = kDmarHeaderSize; Offset + kDmarStructHeaderSize <= TableLength;) {
    UINT32 Length = Visit(Table, Offset, TableLength, Context);
    if (Length == 0) {
      return;
    }
    Offset += Length;
  }
}

EFI_STATUS CheckDmarTable(const UINT8* Table) {
  DmarCheck Check = {Table, 0, {}, 0};
  UINT32 TableLength = Read32At(Table, kAcpiHeaderLengthOffset);
  if (TableLength < kDmarHeaderSize) {
    Broken(&Check, 0, "table shorter than its header");
  }
  WalkDmarStructures(Table, CheckStructure, &Check);
  return Check.Broken == 0 ? EFI_SUCCESS : EFI_COMPROMISED_DATA;
}
