// The debug log on real firmware: each message goes to the first serial port (COM1 at 0x3F8,
// which the firmware has already set up as its console), one character at a time once the
// transmitter holding register is empty. Newlines become CR LF for terminals. Verbose messages
// stay out of the image's output.
#include "driver/platform/debug_log.h"
#include "driver/platform/hw_access.h"

namespace {

constexpr UINT16 kSerialPortBase = 0x3F8;
constexpr UINT16 kSerialTransmitHolding = kSerialPortBase + 0;
constexpr UINT16 kSerialLineStatus = kSerialPortBase + 5;
constexpr UINT8 kSerialLineStatusThrEmpty = 1U << 5;
// A port that never reports an empty transmitter (no UART decoded there) must not hang the
// boot: give up on the character after this many polls.
constexpr UINT32 kSerialPollLimit = 100000;

VOID SerialPut(CHAR8 Character) {
  for (UINT32 Poll = 0; Poll < kSerialPollLimit; ++Poll) {
    if ((IoRead8(kSerialLineStatus) & kSerialLineStatusThrEmpty) != 0) {
      IoWrite8(kSerialTransmitHolding, static_cast<UINT8>(Character));
      return;
    }
  }
}

}  // namespace

VOID DebugLogWrite(UINTN ErrorLevel, const CHAR8* Message) {
  if ((ErrorLevel & kDebugShownLevels) == 0 || Message == nullptr) {
    return;
  }
  for (const CHAR8* Cursor = Message; *Cursor != '\0'; ++Cursor) {
    if (*Cursor == '\n') {
      SerialPut('\r');
    }
    SerialPut(*Cursor);
  }
}
