// The last look at a patched DMAR before it is installed: the table must say about this machine
// only what holds. The operating system trusts the table to program its remapping units, and it
// discards a whole table (or worse, mis-programs a unit) for one broken structure.
#pragma once

#include "driver/platform/uefi_base.h"

// Checks the packed table at Table (its header Length counts its bytes): every structure's
// length is its header plus its device scopes, each read by its own length; no reserved region
// ends before it starts or is left without a scope; every remapping unit has a 4 KB aligned
// register base that is neither 0 nor all ones, and no two units share one; no scope names an
// absent function the scope rules would have removed; no I/O APIC or HPET scope without the
// interrupt-remapping flag. Logs each broken rule as an error; EFI_COMPROMISED_DATA when any is
// broken, else EFI_SUCCESS.
EFI_STATUS CheckDmarTable(const UINT8* Table);

// Walks the structures of the packed table at Table in order, from the first after the header
// while a structure header lies inside the table's Length. Visit gets each one's offset and the
// table's length and returns the structure's length to go on past it, or 0 to stop the walk.
typedef UINT32 (*DmarStructureVisitor)(const UINT8* Table, UINT32 Offset, UINT32 TableLength,
                                       VOID* Context);
VOID WalkDmarStructures(const UINT8* Table, DmarStructureVisitor Visit, VOID* Context);
