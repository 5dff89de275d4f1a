// The driver's debug log. DEBUG((Level, Format, ...)) formats one message and hands it to the
// backend: the host build records every message with its level, the firmware image writes it to
// the serial console (or compiles the calls out when SADXE_DEBUG_LOG is 0).
//
// Format conversions (a small freestanding subset, no floating point):
//   %d %u %x %X   32-bit signed, unsigned, hex (lower/upper); with `l` or `ll` 64-bit
//   %a            ASCII string (CHAR8*; NULL prints "(null)")
//   %c            one character
//   %g            EFI_GUID* as 8-4-4-4-12 hex digits
//   %r            EFI_STATUS by its UEFI name ("EFI_NOT_FOUND")
//   %p            pointer as 0x-prefixed 16 hex digits
//   %%            a percent sign
// A width and the flags '0' (pad with zeros) and '-' (left-justify) may precede a conversion.
// DebugPrint starts every line with the module prefix "SaDxe: "; messages do not write it. A line
// (prefix included) longer than kDebugMessageMax - 1 characters is cut there.
#pragma once

#include "driver/platform/uefi_base.h"

#ifndef SADXE_DEBUG_LOG
#define SADXE_DEBUG_LOG 1
#endif

// Levels: one bit each, so a backend can filter with a mask.
constexpr UINTN kDebugError = 0x80000000;
constexpr UINTN kDebugWarn = 0x00000002;
constexpr UINTN kDebugInfo = 0x00000040;
constexpr UINTN kDebugVerbose = 0x00400000;

// The levels the firmware image's serial console shows; verbose messages stay out of it.
constexpr UINTN kDebugShownLevels = kDebugError | kDebugWarn | kDebugInfo;

constexpr UINTN kDebugMessageMax = 256;

// Formats and emits one message.
VOID DebugPrint(UINTN ErrorLevel, const CHAR8* Format, ...);

// DebugPrint for one level each. DEBUG calls these, so a call site does not pass its level: with
// some ninety messages in the image, that is an instruction less at every one of them.
VOID DebugPrintError(const CHAR8* Format, ...);
VOID DebugPrintWarn(const CHAR8* Format, ...);
VOID DebugPrintInfo(const CHAR8* Format, ...);
VOID DebugPrintVerbose(const CHAR8* Format, ...);

typedef VOID (*DebugPrinter)(const CHAR8* Format, ...);

#if defined(SADXE_FIRMWARE_IMAGE)
// The firmware image's console shows a message without its level: there the shown levels share
// one printer, which hands the message on as of kDebugShownLevels.
VOID DebugPrintShown(const CHAR8* Format, ...);

inline DebugPrinter DebugPrinterFor(UINTN ErrorLevel) {
  return (ErrorLevel & kDebugShownLevels) != 0 ? DebugPrintShown : DebugPrintVerbose;
}
#else
// The printer of ErrorLevel, one of the four levels above (folded at compile time when the level
// is a constant).
inline DebugPrinter DebugPrinterFor(UINTN ErrorLevel) {
  return ErrorLevel == kDebugError  ? DebugPrintError
         : ErrorLevel == kDebugWarn ? DebugPrintWarn
         : ErrorLevel == kDebugInfo ? DebugPrintInfo
                                    : DebugPrintVerbose;
}
#endif

// Formats into Buffer (always terminated when BufferSize > 0); returns the characters written,
// without the terminator. DebugPrint's formatter, offered for tests and backends.
UINTN DebugFormat(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, __builtin_va_list Args);

// The backend: receives each formatted message (terminated, trailing newline kept as given).
VOID DebugLogWrite(UINTN ErrorLevel, const CHAR8* Message);

#if SADXE_DEBUG_LOG
#define DEBUG(Expression) SADXE_DEBUG_AT Expression
#define SADXE_DEBUG_AT(Level, ...) DebugPrinterFor(Level)(__VA_ARGS__)
#else
// Compiled out: the arguments are still checked and count as used, but no code or string remains.
#define DEBUG(Expression)    \
  do {                       \
    if (0) {                 \
      DebugPrint Expression; \
    }                        \
  } while (0)
#endif
