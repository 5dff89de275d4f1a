// The probe's console report: ASCII lines on the firmware's console, one per check, and the
// closing count the test script judges.
#include "tests/integration/efi/probe.h"

namespace probe {

namespace {

UINTN sPassed = 0;
UINTN sFailed = 0;

}  // namespace

// Console output: ASCII text converted to UCS-2, newlines as CR LF.
void Print(const char* Text) {
  CHAR16 Buffer[160];
  UINTN N = 0;
  for (; *Text != 0; ++Text) {
    if (*Text == '\n') {
      Buffer[N++] = '\r';
    }
    Buffer[N++] = static_cast<CHAR16>(static_cast<UINT8>(*Text));
    // A newline adds two units, so N can step from 149 to 151; flushing here keeps the terminator
    // inside the 160 units.
    if (N >= 150) {
      Buffer[N] = 0;
      sST->ConOut->OutputString(sST->ConOut, Buffer);
      N = 0;
    }
  }
  Buffer[N] = 0;
  sST->ConOut->OutputString(sST->ConOut, Buffer);
}

Line& Line::Add(const char* S) {
  // Text that does not fit is dropped silently; one place stays reserved for the terminator.
  while (*S != 0 && Length + 1 < sizeof(Text)) {
    Text[Length++] = *S++;
  }
  Text[Length] = 0;
  return *this;
}

Line& Line::Hex(UINT64 V) {
  char Digits[19] = {'0', 'x'};
  int Count = 0;
  UINT64 T = V;
  // Runs at least once, so 0 prints as 0x0; 16 digits, prefix and terminator exactly fill Digits.
  do {
    ++Count;
    T >>= 4;
  } while (T != 0);
  for (int I = 0; I < Count; ++I) {
    // The lowest nibble goes in rightmost: for 0x2F, F lands at index 3, then 2 at index 2.
    Digits[2 + Count - 1 - I] = "0123456789ABCDEF"[(V >> (4 * I)) & 0xF];
  }
  Digits[2 + Count] = 0;
  return Add(Digits);
}

Line& Line::Dec(UINT64 V) {
  char Digits[21];
  // Digits fill backwards from index 20, enough for the 20 digits of the largest UINT64.
  int N = 20;
  Digits[N] = 0;
  do {
    Digits[--N] = static_cast<char>('0' + V % 10);
    V /= 10;
  } while (V != 0);
  return Add(&Digits[N]);
}

void Check(const char* Name, bool Ok, const Line& Detail) {
  Line L;
  L.Add(Ok ? "PASS " : "FAIL ").Add(Name);
  if (Detail.Length != 0) {
    L.Add(" (").Add(Detail.Text).Add(")");
  }
  Print(L.Text);
  // Printed apart from L, so a line cut at capacity still ends.
  Print("\n");
  if (Ok) {
    ++sPassed;
  } else {
    ++sFailed;
  }
}

void Check(const char* Name, bool Ok) {
  Check(Name, Ok, Line());
}

// Changes neither counter, so the closing summary leaves skipped checks out.
void Skip(const char* Name, const char* Why) {
  Line L;
  L.Add("SKIP ").Add(Name).Add(" (").Add(Why).Add(")");
  Print(L.Text);
  Print("\n");
}

Line StatusDetail(const char* Label, EFI_STATUS Status) {
  Line L;
  L.Add(Label).Add(" status ").Hex(Status);
  return L;
}

void PrintSummary() {
  Line Summary;
  Summary.Add("sadxe-qemu: ").Dec(sPassed).Add(" passed, ").Dec(sFailed).Add(" failed\n");
  Print(Summary.Text);
}

}  // namespace probe
