// The debug log's formatter: shared by both builds, so the firmware image and the host print
// the same text for the same call.
#include "driver/platform/debug_log.h"

namespace {

// Names of the status codes UEFI defines, by code, without the "EFI_" every name starts with: one
// string per code, each ended by a zero byte, an empty one for a code without a name (error code
// 0 is not EFI_SUCCESS). One packed array takes no pointer per name.
constexpr CHAR8 kErrorStatusNames[] =
    "\0"
    "LOAD_ERROR\0"
    "INVALID_PARAMETER\0"
    "UNSUPPORTED\0"
    "BAD_BUFFER_SIZE\0"
    "BUFFER_TOO_SMALL\0"
    "NOT_READY\0"
    "DEVICE_ERROR\0"
    "WRITE_PROTECTED\0"
    "OUT_OF_RESOURCES\0"
    "VOLUME_CORRUPTED\0"
    "VOLUME_FULL\0"
    "NO_MEDIA\0"
    "MEDIA_CHANGED\0"
    "NOT_FOUND\0"
    "ACCESS_DENIED\0"
    "NO_RESPONSE\0"
    "NO_MAPPING\0"
    "TIMEOUT\0"
    "NOT_STARTED\0"
    "ALREADY_STARTED\0"
    "ABORTED\0"
    "ICMP_ERROR\0"
    "TFTP_ERROR\0"
    "PROTOCOL_ERROR\0"
    "INCOMPATIBLE_VERSION\0"
    "SECURITY_VIOLATION\0"
    "CRC_ERROR\0"
    "END_OF_MEDIA\0"
    "\0"
    "\0"
    "END_OF_FILE\0"
    "INVALID_LANGUAGE\0"
    "COMPROMISED_DATA\0"
    "IP_ADDRESS_CONFLICT\0"
    "HTTP_ERROR";
constexpr CHAR8 kWarningStatusNames[] =
    "SUCCESS\0"
    "WARN_UNKNOWN_GLYPH\0"
    "WARN_DELETE_FAILURE\0"
    "WARN_WRITE_FAILURE\0"
    "WARN_BUFFER_TOO_SMALL\0"
    "WARN_STALE_DATA\0"
    "WARN_FILE_SYSTEM\0"
    "WARN_RESET_REQUIRED";

// The number of names in a packed array: one per zero byte, the last one the array's own.
template <UINTN Size>
constexpr UINTN NameCount(const CHAR8 (&Names)[Size]) {
  UINTN Count = 0;
  for (UINTN Index = 0; Index < Size; ++Index) {
    Count += Names[Index] == '\0' ? 1 : 0;
  }
  return Count;
}
constexpr UINTN kErrorNameCount = NameCount(kErrorStatusNames);
constexpr UINTN kWarningNameCount = NameCount(kWarningStatusNames);
static_assert(kErrorNameCount == 36, "error codes 0..35 (EFI_HTTP_ERROR) have a slot each");
static_assert(kWarningNameCount == 8,
              "warning codes 0..7 (EFI_WARN_RESET_REQUIRED) have a slot each");

// The name of Code in a packed array; NULL past its end or for an empty name.
const CHAR8* NameAt(const CHAR8* Names, UINTN Count, UINTN Code) {
  if (Code >= Count) {
    return nullptr;
  }
  for (; Code > 0; --Code) {
    while (*Names++ != '\0') {
    }
  }
  return *Names != '\0' ? Names : nullptr;
}

const CHAR8* StatusName(EFI_STATUS Status) {
  const UINTN Code = Status & ~kEfiErrorBit;
  if (!EFI_ERROR(Status)) {
    return NameAt(kWarningStatusNames, kWarningNameCount, Code);
  }
  return NameAt(kErrorStatusNames, kErrorNameCount, Code);
}

// Output cursor that never writes past the buffer and keeps room for the terminator.
struct Output {
  CHAR8* Buffer;
  UINTN Size;
  UINTN Length;

  // Kept out of line: the formatter puts characters from a dozen places.
  __attribute__((noinline)) VOID Put(CHAR8 Character) {
    if (Length + 1 < Size) {
      Buffer[Length++] = Character;
    }
  }
};

struct FieldFormat {
  UINTN Width;
  BOOLEAN ZeroPad;
  BOOLEAN LeftJustify;
};

VOID PutPadded(Output& Out, const CHAR8* Text, UINTN TextLength, const FieldFormat& Field) {
  // A text longer than the field is printed whole; Width is a minimum. The padding is worked out
  // before a sign is split off, so the sign counts towards the width.
  const UINTN Padding = Field.Width > TextLength ? Field.Width - TextLength : 0;
  if (!Field.LeftJustify) {
    // Zero padding goes after a sign, so -5 in width 4 is "-005".
    if (Field.ZeroPad && TextLength > 0 && Text[0] == '-') {
      Out.Put('-');
      ++Text;
      --TextLength;
    }
    for (UINTN Index = 0; Index < Padding; ++Index) {
      Out.Put(Field.ZeroPad ? '0' : ' ');
    }
  }
  for (UINTN Index = 0; Index < TextLength; ++Index) {
    Out.Put(Text[Index]);
  }
  if (Field.LeftJustify) {
    for (UINTN Index = 0; Index < Padding; ++Index) {
      // Padding on the right is always spaces, even with ZeroPad set, because zeros after a number
      // would change its value.
      Out.Put(' ');
    }
  }
}

// Writes Value in Base into the end of Digits (24 bytes); returns the first digit's index.
UINTN FormatUnsigned(CHAR8 (&Digits)[24], UINT64 Value, UINT32 Base, BOOLEAN Upper) {
  const CHAR8* Alphabet = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  UINTN Index = sizeof(Digits);
  // Digits come out lowest first, so they fill the array from its end. The body runs at least
  // once, so 0 gives "0". For 255 in base 16 the two digits land at 23 and 22, and 22 is returned.
  do {
    Digits[--Index] = Alphabet[Value % Base];
    Value /= Base;
  } while (Value != 0);
  return Index;
}

VOID PutNumber(Output& Out, UINT64 Magnitude, BOOLEAN Negative, UINT32 Base, BOOLEAN Upper,
               const FieldFormat& Field) {
  CHAR8 Digits[24];
  UINTN First = FormatUnsigned(Digits, Magnitude, Base, Upper);
  if (Negative) {
    // There is room for the sign: the longest 64-bit value in base 10 has 20 digits, which leaves
    // First at 4 or more.
    Digits[--First] = '-';
  }
  PutPadded(Out, Digits + First, sizeof(Digits) - First, Field);
}

VOID PutString(Output& Out, const CHAR8* Text, const FieldFormat& Field) {
  if (Text == nullptr) {
    Text = "(null)";
  }
  UINTN Length = 0;
  while (Text[Length] != '\0') {
    ++Length;
  }
  PutPadded(Out, Text, Length, Field);
}

// Count is the least number of digits, filled with zeros: 0x1F with Count 4 prints "001F".
VOID PutHexDigits(Output& Out, UINT64 Value, UINTN Count) {
  const FieldFormat Field = {Count, TRUE, FALSE};
  PutNumber(Out, Value, FALSE, 16, TRUE, Field);
}

// The bytes of a GUID in the order its text shows them (Data1, Data2 and Data3 are little-endian
// numbers, Data4 a byte string), and the positions in that order that a dash goes before.
constexpr UINT8 kGuidTextOrder[sizeof(EFI_GUID)] = {3, 2, 1,  0,  5,  4,  7,  6,
                                                    8, 9, 10, 11, 12, 13, 14, 15};
constexpr UINT32 kGuidDashesBefore = (1U << 4) | (1U << 6) | (1U << 8) | (1U << 10);

VOID PutGuid(Output& Out, const EFI_GUID* Guid) {
  if (Guid == nullptr) {
    PutString(Out, nullptr, FieldFormat{});
    return;
  }
  const UINT8* Bytes = reinterpret_cast<const UINT8*>(Guid);
  for (UINT32 Index = 0; Index < sizeof(EFI_GUID); ++Index) {
    if (((kGuidDashesBefore >> Index) & 1) != 0) {
      Out.Put('-');
    }
    PutHexDigits(Out, Bytes[kGuidTextOrder[Index]], 2);
  }
}

constexpr CHAR8 kStatusNamePrefix[] = "EFI_";
constexpr UINTN kStatusNameMax = 32;  // the longest name has 25 characters

VOID PutStatus(Output& Out, EFI_STATUS Status, const FieldFormat& Field) {
  const CHAR8* Rest = StatusName(Status);
  if (Rest != nullptr) {
    CHAR8 Name[kStatusNameMax];
    UINTN Length = 0;
    for (const CHAR8* Part = kStatusNamePrefix; *Part != '\0'; ++Part) {
      Name[Length++] = *Part;
    }
    while (*Rest != '\0' && Length < kStatusNameMax) {
      Name[Length++] = *Rest++;
    }
    PutPadded(Out, Name, Length, Field);
    return;
  }
  // A code without a name: show it whole, so nothing is lost.
  PutString(Out, "EFI_STATUS 0x", FieldFormat{});
  PutHexDigits(Out, Status, 16);
}

// Every line starts with the module's name, so that a console shared with other drivers shows
// whose line it is; the messages themselves never repeat it.
constexpr CHAR8 kDebugLinePrefix[] = "SaDxe: ";

// Copies the line prefix to the start of Buffer; returns its length.
UINTN CopyPrefix(CHAR8* Buffer, UINTN BufferSize) {
  UINTN Length = 0;
  for (; kDebugLinePrefix[Length] != '\0' && Length + 1 < BufferSize; ++Length) {
    Buffer[Length] = kDebugLinePrefix[Length];
  }
  return Length;
}

}  // namespace

// Walks Format once, copying plain characters and taking one argument per known conversion except
// %%, which takes none. A null Format gives an empty message. The count returned is what fitted,
// not the length the full text would have had.
UINTN DebugFormat(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, __builtin_va_list Args) {
  Output Out = {Buffer, BufferSize, 0};
  for (const CHAR8* Cursor = Format; Cursor != nullptr && *Cursor != '\0'; ++Cursor) {
    if (*Cursor != '%') {
      Out.Put(*Cursor);
      continue;
    }
    // Start stays on the '%' so that the default case can copy an unknown conversion from its
    // beginning.
    const CHAR8* Start = Cursor++;
    FieldFormat Field = {0, FALSE, FALSE};
    for (;; ++Cursor) {
      if (*Cursor == '0') {
        Field.ZeroPad = TRUE;
      } else if (*Cursor == '-') {
        Field.LeftJustify = TRUE;
      } else {
        break;
      }
    }
    // A leading 0 has already been taken as a flag, so "%016lx" arrives here with ZeroPad set and
    // reads 1, then 1 * 10 + 6 = 16.
    while (*Cursor >= '0' && *Cursor <= '9') {
      Field.Width = Field.Width * 10 + static_cast<UINTN>(*Cursor - '0');
      ++Cursor;
    }
    BOOLEAN Long = FALSE;
    while (*Cursor == 'l') {
      Long = TRUE;
      ++Cursor;
    }
    switch (*Cursor) {
      case 'd': {
        // Long decides how many bits are fetched from Args, so a missing or extra 'l' in the
        // format reads the wrong type. The 32-bit value is sign-extended.
        const INT64 Value = Long ? __builtin_va_arg(Args, INT64) : __builtin_va_arg(Args, INT32);
        // Negating as unsigned avoids signed overflow for the lowest INT64, whose magnitude, 2^63,
        // does not fit in an INT64.
        const UINT64 Magnitude =
            Value < 0 ? 0 - static_cast<UINT64>(Value) : static_cast<UINT64>(Value);
        PutNumber(Out, Magnitude, Value < 0, 10, FALSE, Field);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        const UINT64 Value = Long ? __builtin_va_arg(Args, UINT64) : __builtin_va_arg(Args, UINT32);
        PutNumber(Out, Value, FALSE, *Cursor == 'u' ? 10 : 16, *Cursor == 'X', Field);
        break;
      }
      case 'a':
        PutString(Out, __builtin_va_arg(Args, const CHAR8*), Field);
        break;
      case 'c': {
        // A character passed through "..." is promoted to int, so it is fetched as INT32 and
        // narrowed. The array has no terminator, hence the explicit length of 1.
        const CHAR8 Character[1] = {static_cast<CHAR8>(__builtin_va_arg(Args, INT32))};
        PutPadded(Out, Character, 1, Field);
        break;
      }
      case 'g':
        PutGuid(Out, __builtin_va_arg(Args, const EFI_GUID*));
        break;
      case 'r':
        PutStatus(Out, __builtin_va_arg(Args, EFI_STATUS), Field);
        break;
      case 'p':
        PutString(Out, "0x", FieldFormat{});
        PutHexDigits(Out, reinterpret_cast<UINTN>(__builtin_va_arg(Args, const VOID*)), 16);
        break;
      case '%':
        Out.Put('%');
        break;
      default:
        // Not a conversion this formatter knows: copy it as written and go on.
        for (const CHAR8* Copy = Start; Copy <= Cursor && *Copy != '\0'; ++Copy) {
          Out.Put(*Copy);
        }
        // The format ended inside a conversion. Stepping back lets the loop's ++Cursor land on the
        // terminator again instead of passing it.
        if (*Cursor == '\0') {
          --Cursor;
        }
        break;
    }
  }
  if (BufferSize > 0) {
    Buffer[Out.Length] = '\0';
  }
  return Out.Length;
}

namespace {

VOID DebugPrintList(UINTN ErrorLevel, const CHAR8* Format, __builtin_va_list Args) {
  CHAR8 Message[kDebugMessageMax];
  UINTN Prefix = CopyPrefix(Message, sizeof(Message));
  DebugFormat(Message + Prefix, sizeof(Message) - Prefix, Format, Args);
  DebugLogWrite(ErrorLevel, Message);
}

}  // namespace

VOID DebugPrint(UINTN ErrorLevel, const CHAR8* Format, ...) {
  __builtin_va_list Args;
  __builtin_va_start(Args, Format);
  DebugPrintList(ErrorLevel, Format, Args);
  __builtin_va_end(Args);
}

VOID DebugPrintError(const CHAR8* Format, ...) {
  __builtin_va_list Args;
  __builtin_va_start(Args, Format);
  DebugPrintList(kDebugError, Format, Args);
  __builtin_va_end(Args);
}

VOID DebugPrintWarn(const CHAR8* Format, ...) {
  __builtin_va_list Args;
  __builtin_va_start(Args, Format);
  DebugPrintList(kDebugWarn, Format, Args);
  __builtin_va_end(Args);
}

VOID DebugPrintInfo(const CHAR8* Format, ...) {
  __builtin_va_list Args;
  __builtin_va_start(Args, Format);
  DebugPrintList(kDebugInfo, Format, Args);
  __builtin_va_end(Args);
}

#if defined(SADXE_FIRMWARE_IMAGE)
VOID DebugPrintShown(const CHAR8* Format, ...) {
  __builtin_va_list Args;
  __builtin_va_start(Args, Format);
  DebugPrintList(kDebugShownLevels, Format, Args);
  __builtin_va_end(Args);
}
#endif

VOID DebugPrintVerbose(const CHAR8* Format, ...) {
  __builtin_va_list Args;
  __builtin_va_start(Args, Format);
  DebugPrintList(kDebugVerbose, Format, Args);
  __builtin_va_end(Args);
}
