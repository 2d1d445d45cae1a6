// The print library's conversions, through all three entry points.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "RecordingDebugLib.h"

#include <Library/PrintLib.h>

namespace {

// Formats text with the print library and compares the result with literal strings. The conversion
// and status tables go through this va_list wrapper, while the later tests call the variadic and
// slot-array entry points directly and check that they agree on text and count. The bad-argument
// test also reads the assertions recorded in testing_support, a shared list it clears first so
// that earlier records cannot satisfy or spoil its checks.
std::string vsPrint(UINTN size, const CHAR8* format, ...) {
  // The 0x7F fill gives the terminator check its meaning: a NUL found inside the buffer must have
  // been stored by the library. It also makes a count that is too large show up as stray bytes in
  // the returned text.
  std::string buffer(size, '\x7F');
  va_list marker;
  va_start(marker, format);
  UINTN count = AsciiVSPrint(buffer.data(), size, format, marker);
  va_end(marker);
  EXPECT_EQ(buffer[count], '\0');
  return buffer.substr(0, count);
}

// One table row. The actual text is already computed when the row is built, so the loop over the
// table only compares.
struct Case {
  const char* name;
  std::string expected;
  std::string actual;
};

// The first three fields print as numbers and the last eight bytes in array order, split two and
// six: 923b-bdcf22d16435.
EFI_GUID kGuid = {0x7650a0f2, 0x0d91, 0x4b0c, {0x92, 0x3b, 0xbd, 0xcf, 0x22, 0xd1, 0x64, 0x35}};

TEST(PrintLib, ConversionsFlagsAndWidths) {
  const CHAR16 wide[] = u"Wide";
  const Case cases[] = {
      {"ascii string", "[Orvalisk]", vsPrint(64, "[%a]", "Orvalisk")},
      {"null ascii string", "<null string>", vsPrint(64, "%a", static_cast<const char*>(nullptr))},
      {"ascii width and left", "[  ab|ab  ]", vsPrint(64, "[%4a|%-4a]", "ab", "ab")},
      {"ascii precision", "abc", vsPrint(64, "%.3a", "abcdef")},
      {"decimal", "42 -7 -2147483648", vsPrint(64, "%d %d %d", 42, -7, INT32_MIN)},
      {"decimal long", "-9223372036854775808 123456789012",
       vsPrint(64, "%ld %Ld", INT64_MIN, static_cast<INT64>(123456789012))},
      {"decimal of a 32-bit argument ignores the upper half", "-1", vsPrint(64, "%d", 0xFFFFFFFFu)},
      {"unsigned", "4294967295 18446744073709551615", vsPrint(64, "%u %lu", 0xFFFFFFFFu, ~0ull)},
      {"decimal width, zero pad, sign, left", "[  42|00042|+42|-0042| 42|42   ]",
       vsPrint(64, "[%4d|%05d|%+d|%05d|% d|%-5d]", 42, 42, 42, -42, 42, 42)},
      {"decimal grouping", "1,234,567 -1,000 999", vsPrint(64, "%,d %,d %,d", 1234567, -1000, 999)},
      {"hex lower and upper", "deadbeef DEADBEEF", vsPrint(64, "%x %X", 0xDEADBEEFu, 0xDEADBEEFu)},
      {"hex zero pad and width", "000000FF|   ff|0x0a", vsPrint(64, "%08X|%5x|0x%02x", 0xFFu, 0xFFu, 0xAu)},
      {"hex long", "123456789ABCDEF0 00000000FFFFFFFF",
       vsPrint(64, "%lX %016LX", 0x123456789ABCDEF0ull, 0xFFFFFFFFull)},
      {"hex of a 32-bit argument", "ffffffff", vsPrint(64, "%x", 0xFFFFFFFFu)},
      {"star width", "[    7]", vsPrint(64, "[%*d]", 5, 7)},
      {"precision is minimum digits", "[  007]", vsPrint(64, "[%5.3d]", 7)},
      // Unlike C, a precision of 0 still prints the digit of 0, and '#' is no flag here.
      {"precision 0 keeps the digit of 0", "0|0|0", vsPrint(64, "%.0d|%.x|%.*u", 0, 0u, 0, 0u)},
      {"no alternate form", "#x", vsPrint(64, "%#x", 0x1Fu)},
      {"pointer", "00000000DEADBEEF", vsPrint(64, "%p", reinterpret_cast<void*>(0xDEADBEEFull))},
      {"character", "[A]", vsPrint(64, "[%c]", 'A')},
      {"ucs-2 string", "Wide Wi", vsPrint(64, "%s %.2s", wide, wide)},
      {"guid", "7650a0f2-0d91-4b0c-923b-bdcf22d16435", vsPrint(64, "%g", &kGuid)},
      {"guid left in a width keeps its blanks", "[7650a0f2-0d91-4b0c-923b-bdcf22d16435    |]",
       vsPrint(64, "[%-40g|]", &kGuid)},
      {"guid right in a width", "[    7650a0f2-0d91-4b0c-923b-bdcf22d16435|]", vsPrint(64, "[%40g|]", &kGuid)},
      {"percent", "100%", vsPrint(64, "100%%")},
      {"unknown conversion prints itself", "q", vsPrint(64, "%q")},
      {"lone percent at the end", "ab", vsPrint(64, "ab%")},
      {"line feed becomes CR LF", "\r\nA\r\nB\r\n", vsPrint(64, "\nA\nB\n")},
      {"cut at size less one", "abcdefg", vsPrint(8, "abcdefghijkl")},
      {"cut inside a conversion", "x=123", vsPrint(6, "x=%d", 1234567)},
      {"cut between CR and LF", "ab\r", vsPrint(4, "ab\ncd")},
      {"size one stores only the NUL", "", vsPrint(1, "abc")},
      {"huge width stops at the buffer", std::string(15, ' '), vsPrint(16, "%999999999d", 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(PrintLib, StatusNames) {
  // An error code has the top bit of the 64-bit status set, so an unnamed one prints 16 digits: 29
  // is 0x1D and gives 800000000000001D. A warning lacks that bit, so 0x29 is padded to eight
  // digits.
  const struct {
    RETURN_STATUS status;
    const char* expected;
  } cases[] = {
      {RETURN_SUCCESS, "Success"},
      {RETURN_LOAD_ERROR, "Load Error"},
      {RETURN_INVALID_PARAMETER, "Invalid Parameter"},
      {RETURN_UNSUPPORTED, "Unsupported"},
      {RETURN_BAD_BUFFER_SIZE, "Bad Buffer Size"},
      {RETURN_BUFFER_TOO_SMALL, "Buffer Too Small"},
      {RETURN_NOT_READY, "Not Ready"},
      {RETURN_DEVICE_ERROR, "Device Error"},
      {RETURN_WRITE_PROTECTED, "Write Protected"},
      {RETURN_OUT_OF_RESOURCES, "Out of Resources"},
      {RETURN_NOT_FOUND, "Not Found"},
      {RETURN_INCOMPATIBLE_VERSION, "Incompatible Version"},
      {RETURN_COMPROMISED_DATA, "Compromised Data"},
      {RETURN_WARN_UNKNOWN_GLYPH, "Warning Unknown Glyph"},
      {RETURN_WARN_STALE_DATA, "Warning Stale Data"},
      // No name: the full value in hex, at least eight digits.
      {ENCODE_ERROR(29), "800000000000001D"},
      {ENCODE_ERROR(0x7FF), "80000000000007FF"},
      {ENCODE_ERROR(0), "8000000000000000"},
      {ENCODE_WARNING(0x29), "00000029"},
  };
  for (const auto& c : cases) EXPECT_EQ(vsPrint(64, "%r", c.status), c.expected) << c.expected;
}

TEST(PrintLib, EntryPointsAgreeAndCount) {
  const char* format = "ASSERT [%a] %a(%d): %a\n";
  char viaS[64];
  UINTN countS = AsciiSPrint(viaS, sizeof viaS, format, "Orvalisk", "File.c", 12, "Cond");
  // Each argument takes one UINTN slot, in the order the format consumes them; strings go in as
  // their addresses.
  UINTN slots[] = {reinterpret_cast<UINTN>("Orvalisk"), reinterpret_cast<UINTN>("File.c"), 12,
                   reinterpret_cast<UINTN>("Cond")};
  char viaB[64];
  UINTN countB = AsciiBSPrint(viaB, sizeof viaB, format, slots);
  EXPECT_STREQ(viaS, "ASSERT [Orvalisk] File.c(12): Cond\r\n");
  EXPECT_STREQ(viaB, viaS);
  // The count excludes the NUL but includes the CR added before the line feed: 34 visible
  // characters plus CR LF make 36.
  EXPECT_EQ(countS, std::string(viaS).size());
  EXPECT_EQ(countB, countS);

  // %r takes the first slot and %x the second, so this also checks that a status advances the list
  // by exactly one slot.
  UINTN statusSlot[] = {RETURN_NOT_FOUND, 0x1234};
  char status[64];
  AsciiBSPrint(status, sizeof status, "\nASSERT_EFI_ERROR (Status = %r)\n%x", statusSlot);
  EXPECT_STREQ(status, "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n1234");
}

TEST(PrintLib, BadArgumentsWriteNothing) {
  testing_support::debugRecords().clear();
  char buffer[8] = "intact";
  // A null format is reported and returns 0 before the buffer is touched, so not even a terminator
  // replaces the old text.
  EXPECT_EQ(AsciiSPrint(buffer, sizeof buffer, nullptr), 0u);
  EXPECT_STREQ(buffer, "intact");
  ASSERT_EQ(testing_support::assertionTexts(), std::vector<std::string>{"(Format != ((void *) 0))"});

  testing_support::debugRecords().clear();
  EXPECT_EQ(AsciiSPrint(buffer, 0, "abc"), 0u);
  EXPECT_STREQ(buffer, "intact");
  EXPECT_EQ(AsciiSPrint(nullptr, 8, "abc"), 0u);
  // Exactly one text is expected from the two calls above: the null buffer asserts, while size 0
  // with a valid buffer returns 0 silently.
  EXPECT_EQ(testing_support::assertionTexts(), std::vector<std::string>{"StartOfBuffer != ((void *) 0)"});

  // A BASE_LIST of null gives zeros instead of a fault.
  char zeros[32];
  // The zero prints as "0" for %d and as a null pointer for %a: two characters plus the 13 of
  // "<null string>" make 15.
  EXPECT_EQ(AsciiBSPrint(zeros, sizeof zeros, "%d|%a", nullptr), 15u);
  EXPECT_STREQ(zeros, "0|<null string>");
  // A zero status is RETURN_SUCCESS, so %r prints its name: two characters plus seven make 9.
  EXPECT_EQ(AsciiBSPrint(zeros, sizeof zeros, "%lx|%r", nullptr), 9u);
  EXPECT_STREQ(zeros, "0|Success");
}

}  // namespace
