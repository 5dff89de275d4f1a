#include "driver/acpi/dmar_scope.h"

#include "driver/acpi/dmar_layout.h"
#include "driver/platform/base_lib.h"
#include "driver/platform/pci_config.h"
#include "driver/platform/pci_regs.h"
#include "driver/platform/sa_regs.h"

const DmarScopeRule kDmarScopeRuleTable[kDmarScopeRuleCount] = {
    {0x0200, kDmarScopeRuleDropIfAbsent},  // 0/2/0, the integrated graphics device
    {0x1400, kDmarScopeRuleDropIfAbsent},  // 0/20/0
    {0x1401, kDmarScopeRuleDropIfAbsent},  // 0/20/1
    {0x1607, kDmarScopeRuleKeep},          // 0/22/7
};

UINT8 DmarScopeRuleFor(UINT16 Key) {
  for (const DmarScopeRule& Entry : kDmarScopeRuleTable) {
    if (Entry.Key == Key) {
      return Entry.Rule;
    }
  }
  return kDmarScopeRuleUnlisted;
}

UINT16 DmarScopeKey(const UINT8* Scope) {
  return static_cast<UINT16>((ReadByteAt(Scope, kDmarScopeDeviceOffset) << 8) |
                             ReadByteAt(Scope, kDmarScopeFunctionOffset));
}

BOOLEAN DmarScopeFunctionAbsent(const UINT8* Scope) {
  return PciRead32(kSaBus, ReadByteAt(Scope, kDmarScopeDeviceOffset),
                   ReadByteAt(Scope, kDmarScopeFunctionOffset), kPciVendorId) == kPciAbsentDword;
}

BOOLEAN DmarScopeFailsRule(const UINT8* Scope) {
  UINT8 Rule = DmarScopeRuleFor(DmarScopeKey(Scope));
  if (Rule == kDmarScopeRuleUnlisted) {
    return TRUE;
  }
  return Rule == kDmarScopeRuleDropIfAbsent && DmarScopeFunctionAbsent(Scope);
}
