// The driver's debug log: the freestanding formatter's conversions, and the host backend that
// keeps each message with its level.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/platform/debug_log.h"
#include "host/firmware/debug_log_host.h"

namespace {

// Runs the driver's formatter on a variable argument list and returns the text for comparison. The
// buffer has the size of the longest message, so longer text comes back cut, and the conversion to
// a string relies on the terminator that DebugFormat writes. The tests below use it for
// conversions and status names, call DebugFormat with a smaller buffer to check the bound, and
// finally go through the DEBUG macro to the host's shared log.
std::string Format(const char* format, ...) {
  char buffer[kDebugMessageMax];
  __builtin_va_list args;
  __builtin_va_start(args, format);
  DebugFormat(buffer, sizeof(buffer), format, args);
  __builtin_va_end(args);
  return buffer;
}

TEST(DebugFormat, Conversions) {
  const EFI_GUID guid = {
      0x603DF7CA, 0x1234, 0xABCD, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  // Width counts the sign and zeros go after it, so -42 under %05d gives -0042. A null %a string
  // prints as (null), and an unknown conversion or a lone % at the end is copied unchanged.
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {Format("plain"), "plain"},
      {Format("%d %d", 42, -7), "42 -7"},
      {Format("%u", 4294967295U), "4294967295"},
      {Format("%x %X", 0xBEEFU, 0xBEEFU), "beef BEEF"},
      {Format("%08x", 0x1F4U), "000001f4"},
      {Format("%lx", 0x1FED10000ULL), "1fed10000"},
      {Format("%016lX", 0xFED10000ULL), "00000000FED10000"},
      {Format("%ld", -5000000000LL), "-5000000000"},
      {Format("%05d", -42), "-0042"},
      {Format("[%4d][%-4d]", 7, 7), "[   7][7   ]"},
      {Format("%a/%a", "SaSsdt", static_cast<const char*>(nullptr)), "SaSsdt/(null)"},
      {Format("%c%c", 'O', 'K'), "OK"},
      {Format("%g", &guid), "603DF7CA-1234-ABCD-0123-456789ABCDEF"},
      {Format("%p", reinterpret_cast<void*>(0x7AF3B018ULL)), "0x000000007AF3B018"},
      {Format("100%%"), "100%"},
      {Format("%q stays"), "%q stays"},
      {Format("ends with %"), "ends with %"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(DebugFormat, StatusesByName) {
  // Errors have bit 63 set and warnings do not. A code without a name prints as 16 hex digits,
  // including the error bit alone.
  struct Case {
    EFI_STATUS status;
    const char* want;
  } cases[] = {
      {0, "EFI_SUCCESS"},
      {0x8000000000000002ULL, "EFI_INVALID_PARAMETER"},
      {0x800000000000000EULL, "EFI_NOT_FOUND"},
      {0x8000000000000009ULL, "EFI_OUT_OF_RESOURCES"},
      {0x8000000000000015ULL, "EFI_ABORTED"},
      {0x800000000000001AULL, "EFI_SECURITY_VIOLATION"},
      {4, "EFI_WARN_BUFFER_TOO_SMALL"},
      {0x8000000000000063ULL, "EFI_STATUS 0x8000000000000063"},
      {0x8000000000000000ULL, "EFI_STATUS 0x8000000000000000"},
      {0x42, "EFI_STATUS 0x0000000000000042"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Format("%r", c.status), c.want) << std::hex << c.status;
  }
}

TEST(DebugFormat, LongMessagesAreCutInsideTheBuffer) {
  // One byte more than the size passed below, so the last byte shows any write past the end.
  char small[5];
  const std::string text(300, 'x');
  // Holds only while kDebugMessageMax is at most 301; a larger limit needs a longer text here.
  EXPECT_EQ(Format("%a", text.c_str()).size(), kDebugMessageMax - 1);

  // A four-character buffer keeps three characters and the terminator, and writes nothing
  // past it.
  struct Writer {
    static UINTN Into(char* out, UINTN size, const char* format, ...) {
      __builtin_va_list args;
      __builtin_va_start(args, format);
      const UINTN length = DebugFormat(out, size, format, args);
      __builtin_va_end(args);
      return length;
    }
  };
  std::memset(small, 'Z', sizeof(small));
  // The result is the number of characters kept, 3, not the 6 that the full number needs.
  EXPECT_EQ(Writer::Into(small, 4, "%d", 123456), 3U);
  EXPECT_STREQ(small, "123");
  EXPECT_EQ(small[4], 'Z');
}

TEST(DebugLogHost, KeepsEachMessageWithItsLevel) {
  // The log is shared by the whole process, so messages from earlier tests would upset the count.
  ClearDebugLog();
  DEBUG((kDebugError, "LoadSaSsdt: %r\n", static_cast<EFI_STATUS>(0x800000000000000EULL)));
  DEBUG((kDebugVerbose, "bus %d\n", 1));
  ASSERT_EQ(DebugLogLines().size(), 2U);
  EXPECT_EQ(DebugLogLines()[0].level, kDebugError);
  // The log adds the "SaDxe: " prefix and drops the trailing newline.
  EXPECT_EQ(DebugLogLines()[0].text, "SaDxe: LoadSaSsdt: EFI_NOT_FOUND");
  EXPECT_EQ(DebugLevelName(DebugLogLines()[0].level), "error");
  EXPECT_EQ(DebugLogLines()[1].text, "SaDxe: bus 1");
  EXPECT_EQ(DebugLevelName(DebugLogLines()[1].level), "verbose");
  ClearDebugLog();
  EXPECT_TRUE(DebugLogLines().empty());
}

}  // namespace
