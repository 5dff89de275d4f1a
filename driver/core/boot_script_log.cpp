/*
 * Turns a failed boot-script status into one debug line and stays silent on success.
 */
#include "driver/core/boot_script_log.h"

#include "driver/platform/debug_log.h"

VOID LogBootScriptStatus(EFI_STATUS Status, UINT64 Target) {
  if (EFI_ERROR(Status)) {
    DEBUG((kDebugError, "SaDxe: S3 boot-script record for 0x%lx not made: %r\n", Target, Status));
  }
}
