// The DMAR table: the platform's template is read from its firmware file, brought in line with
// the hardware and the policy, and installed through the ACPI table service. Each run starts
// again from the template and replaces the copy the previous run installed.
#pragma once

#include "driver/acpi/dmar_scope.h"
#include "driver/platform/uefi_base.h"

// The firmware file that holds the DMAR template as a raw section.
inline constexpr EFI_GUID kDmarTemplateFileGuid = {
    0x3C0ED5E2, 0x91EA, 0x4B94, {0x82, 0x0D, 0x9D, 0xAF, 0x9A, 0x3B, 0xB4, 0xA2}};

// OEM fields written into the installed table's header.
constexpr UINT32 kDmarOemRevision = 2;
constexpr UINT32 kDmarCreatorRevision = 0x01000013;

// State kept from run to run for the whole boot.
struct DmarState {
  BOOLEAN DmarInstalled;  // a copy is installed under DmarTableKey
  UINTN DmarTableKey;
  // One-shot flags: the first run drops the integrated graphics device's scopes.
  BOOLEAN DrhdIgdScopeDropPending;
  BOOLEAN RmrrIgdScopeDropPending;
};

// Written by the DMAR update only.
extern DmarState gDmar;
// The state as reports and tests read it.
const DmarState* GetDmarState(VOID);

#if defined(SADXE_HOST_BUILD)
// Restores the initial state (no copy installed, both drop flags pending).
VOID ResetDmarState(VOID);
#endif

// TRUE when Size bytes at Section hold a template this driver can patch: at least the
// 208-byte layout, a header Length of 208, and each structure of the expected type with a
// Length that covers its own header, stays within its slot and ends on a whole device scope,
// and every device scope 8 bytes long (one path entry), the slot it is kept in.
BOOLEAN DmarTemplateFits(const VOID* Section, UINTN Size);

// Rewrites the template in Table (Size bytes) in place and sets its new Length. A table that
// does not fit the template (DmarTemplateFits) is left untouched: EFI_INVALID_PARAMETER.
EFI_STATUS PatchDmar(VOID* Table, UINTN Size);

// Prunes the device scopes of one RMRR structure and sets its Length (0 drops the structure).
VOID PruneRmrr(UINT8* Structure);

// Reads, patches and installs the DMAR table, replacing the copy of an earlier run.
VOID UpdateDmarTable(VOID);
