// The S3 boot-script records' statuses. A refused record (the script is full or closed) leaves
// the boot as it is, but the register it should restore keeps its power-on value after resume:
// the failure goes to the debug log so that such a resume can be traced.
#pragma once

#include "driver/platform/uefi_base.h"

// Logs Status at error level when it is an error; Target is the record's port or address.
VOID LogBootScriptStatus(EFI_STATUS Status, UINT64 Target);
