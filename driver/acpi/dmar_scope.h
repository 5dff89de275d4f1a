// Which device scopes of the DMAR template stay: the scope rule table, keyed by the device and
// function of a scope's path entry, and the presence test its rules use.
#pragma once

#include "driver/platform/uefi_base.h"

// Rule codes of kDmarScopeRuleTable.
constexpr UINT8 kDmarScopeRuleDropIfAbsent = 0x80;  // removed when the function is absent
constexpr UINT8 kDmarScopeRuleKeep = 0x8F;          // always kept
constexpr UINT8 kDmarScopeRuleUnlisted = 0xFF;      // not in the table: removed

struct DmarScopeRule {
  UINT16 Key;  // (device << 8) | function of the scope's path entry
  UINT8 Rule;
};

constexpr UINT32 kDmarScopeRuleCount = 4;
extern const DmarScopeRule kDmarScopeRuleTable[kDmarScopeRuleCount];

// The rule code for a scope key; kDmarScopeRuleUnlisted when the key is not in the table.
UINT8 DmarScopeRuleFor(UINT16 Key);

// The rule key of the 8-byte device scope at Scope.
UINT16 DmarScopeKey(const UINT8* Scope);

// TRUE when the function the scope names does not answer on bus 0 (register 0x00 reads all
// ones), whatever the scope's start bus says: the rules judge presence there.
BOOLEAN DmarScopeFunctionAbsent(const UINT8* Scope);

// TRUE when the rule table removes the scope: an unlisted device, or a function that is absent
// under rule kDmarScopeRuleDropIfAbsent.
BOOLEAN DmarScopeFailsRule(const UINT8* Scope);
