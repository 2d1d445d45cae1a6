// The debug library as the image is configured: asserts and prints on, a breakpoint after
// every assertion report, the print-level mask from CMOS.
#include "DebugFixture.h"

#include <Library/PrintLib.h>

// The test links with --wrap=AsciiVSPrint: every message the debug library formats passes
// through here and is counted.
namespace {
// Lives across tests and is not touched by boot(), so a test that reads it must set it to zero
// first.
int gMessagesFormatted = 0;
}  // namespace

// The linker's --wrap names, with the print library's parameters.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" UINTN EFIAPI __real_AsciiVSPrint(CHAR8* Buffer, UINTN Size, CONST CHAR8* Format, VA_LIST Marker);
extern "C" UINTN EFIAPI __wrap_AsciiVSPrint(CHAR8* Buffer, UINTN Size, CONST CHAR8* Format, VA_LIST Marker) {
  gMessagesFormatted++;
  return __real_AsciiVSPrint(Buffer, Size, Format, Marker);
}
// NOLINTEND(readability-identifier-naming)

namespace debug_test {
namespace {

TEST_F(DebugLibTest, PrintLevelMaskIsReadFromCmosOnceInByteOrder) {
  sim::PlatformConfig config;
  // The lowest address holds the lowest byte: 0x42 + (0x00 << 8) + (0x00 << 16) + (0x80 << 24) =
  // 0x80000042. Passing nullopt to boot() keeps these bytes from being overwritten.
  config.cmos[0x7A] = 0x42;
  config.cmos[0x7B] = 0x00;
  config.cmos[0x7C] = 0x00;
  config.cmos[0x7D] = 0x80;
  boot(std::nullopt, config);

  EXPECT_EQ(GetDebugPrintErrorLevel(), 0x80000042u);
  EXPECT_EQ(GetDebugPrintErrorLevel(), 0x80000042u);
  EXPECT_TRUE(mPrintLevelCacheValid);

  // One index write and one data read for each of four bytes. The list covers both calls above, so
  // a second read of the CMOS would make it longer.
  std::vector<std::string> expected = {"W port 0x70/1 = 0x7a", "R port 0x71/1 = 0x42", "W port 0x70/1 = 0x7b",
                                       "R port 0x71/1 = 0x0",  "W port 0x70/1 = 0x7c", "R port 0x71/1 = 0x0",
                                       "W port 0x70/1 = 0x7d", "R port 0x71/1 = 0x80"};
  std::vector<std::string> seen;
  for (const auto& a : cmosAccesses()) seen.push_back(sim::describe(a));
  EXPECT_EQ(seen, expected);
  // Bit 7 of the index port masks NMI, so selecting a byte must leave it clear, as the indexes
  // 0x7a to 0x7d do.
  EXPECT_FALSE(platform().cmos().nmiMasked());
  EXPECT_EQ(platform().cmos().dataWrites(), 0u);
}

// Zero is a valid mask, so the cache needs its own valid flag: if zero meant "not read yet", every
// message would read the CMOS again.
TEST_F(DebugLibTest, ZeroMaskIsCachedAndErrorsStillReachTheLog) {
  boot(0);
  DebugPrint(DEBUG_ERROR, "first %d\n", 1);
  size_t afterFirst = cmosAccesses().size();
  DebugPrint(DEBUG_ERROR, "second\n");
  DebugPrint(DEBUG_VERBOSE, "third\n");

  EXPECT_EQ(afterFirst, 8u);
  EXPECT_EQ(cmosAccesses().size(), 8u) << "later messages touched the CMOS";
  EXPECT_TRUE(mPrintLevelCacheValid);
  EXPECT_EQ(mPrintLevelCache, 0u);
  EXPECT_EQ(logText(), "first 1\r\nsecond\r\n");
  EXPECT_EQ(uartText(0), "");
  EXPECT_EQ(uartText(1), "");
}

// The two outputs decide separately: the mask governs the UARTs, while the log goes by the level
// alone. An error (0x80000000) under mask 0x40 shares no bit with it, so it misses the UARTs and
// still reaches the log.
TEST_F(DebugLibTest, RoutingByLevelAndMask) {
  const struct {
    const char* name;
    UINTN level;
    uint32_t mask;
    bool toUarts;
    bool toLog;
  } cases[] = {
      {"load level allowed: UARTs only", DEBUG_LOAD, 0x4, true, false},
      {"error under info mask: log only", DEBUG_ERROR, 0x40, false, true},
      {"info under info mask: both", DEBUG_INFO, 0x40, true, true},
      {"warn under full mask: both", DEBUG_WARN, 0xFFFFFFFF, true, true},
      {"verbose masked out: neither", DEBUG_VERBOSE, 0x80000042, false, false},
      {"bit above 31 never meets the mask", 1ull << 40, 0xFFFFFFFF, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new platform for each case empties the transcripts, the log and the cached mask. The
    // counter is cleared after it, so nothing formatted while booting is counted.
    boot(c.mask);
    gMessagesFormatted = 0;
    DebugPrint(c.level, "msg %a %d\n", "x", 7);
    // Once when any output takes the text, never when none does.
    EXPECT_EQ(gMessagesFormatted, c.toUarts || c.toLog ? 1 : 0);
    const std::string text = "msg x 7\r\n";
    EXPECT_EQ(uartText(0), c.toUarts ? text : "");
    EXPECT_EQ(uartText(1), c.toUarts ? text : "");
    EXPECT_EQ(logText(), c.toLog ? text : "");
  }
}

TEST_F(DebugLibTest, FirstLogMessageReachesTheLogBeforeTheCmosRead) {
  boot(0xFFFFFFFF);
  DebugPrint(DEBUG_INFO, "info\n");
  long firstLog = firstIndex(isLogWrite);
  long firstCmos = firstIndex(isCmos);
  long firstUart = firstIndex(isUartDataWrite);
  // firstIndex gives -1 when nothing matches, which would satisfy the "less than" checks below
  // without any log write, so presence is checked first.
  ASSERT_GE(firstLog, 0);
  ASSERT_GE(firstCmos, 0);
  EXPECT_LT(firstLog, firstCmos);
  // The last log write also precedes the CMOS, so the whole message is in the log before the mask
  // is looked up.
  EXPECT_LT(lastIndex(isLogWrite), firstCmos);
  EXPECT_LT(firstCmos, firstUart);
}

TEST_F(DebugLibTest, AssertEfiErrorEndToEnd) {
  boot(0xFFFFFFFF);
  // NOLINTNEXTLINE(readability-identifier-naming): the assertion text names it, as the module's code would
  EFI_STATUS Status = EFI_NOT_FOUND;
  const int line = __LINE__ + 1;
  ASSERT_EFI_ERROR(Status);

  const std::string message = "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n";
  const std::string report = assertLine(__FILE__, line, "!EFI_ERROR (Status)");
  EXPECT_EQ(logText(), message);
  EXPECT_EQ(uartText(0), message + report);
  EXPECT_EQ(uartText(1), message + report);
  EXPECT_EQ(postCodesSinceBoot(), std::vector<uint8_t>{0xD2});

  // The line is out before the post code, and the post code before the breakpoint.
  const auto& breakpoints = platform().machine().breakpoints();
  ASSERT_EQ(breakpoints.size(), 1u);
  long postCode = firstIndex(isPostCode);
  ASSERT_GE(postCode, 0);
  EXPECT_LT(lastIndex(isUartDataWrite), postCode);
  EXPECT_EQ(static_cast<long>(breakpoints[0].traceIndex), postCode + 1);
  EXPECT_EQ(platform().debugger().breakpointsResumed(), 1u);
}

TEST_F(DebugLibTest, AssertEfiErrorIgnoresSuccessAndWarnings) {
  // NOLINTNEXTLINE(readability-identifier-naming): the assertion text names it, as the module's code would
  for (EFI_STATUS Status : std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_WARN_BUFFER_TOO_SMALL, EFI_WARN_STALE_DATA}) {
    boot(0xFFFFFFFF);
    ASSERT_EFI_ERROR(Status);
    EXPECT_TRUE(sinceBoot().empty()) << Status;
    EXPECT_TRUE(platform().machine().breakpoints().empty());
  }
}

TEST_F(DebugLibTest, AssertionReachesTheUartsWithAZeroMaskAndNeverTheLog) {
  boot(0);
  DebugAssert("Dir/File.c", 1234, "Condition");
  const std::string report = "ASSERT [Orvalisk] Dir/File.c(1234): Condition\r\n";
  EXPECT_EQ(uartText(0), report);
  EXPECT_EQ(uartText(1), report);
  EXPECT_EQ(logText(), "");
  EXPECT_TRUE(cmosAccesses().empty()) << "an assertion consulted the print-level mask";
  EXPECT_EQ(postCodesSinceBoot(), std::vector<uint8_t>{0xD2});
  EXPECT_EQ(platform().machine().breakpoints().size(), 1u);
}

TEST_F(DebugLibTest, LongMessagesAreCutAt255Characters) {
  boot(0xFFFFFFFF);
  const std::string longText(300, 'm');
  DebugPrint(DEBUG_ERROR, "%a\n", longText.c_str());
  // The line end falls past the limit and is lost with the rest, so the cut text has no "\r\n".
  const std::string cut(255, 'm');
  EXPECT_EQ(logText(), cut);
  EXPECT_EQ(uartText(0), cut);
  EXPECT_EQ(uartText(1), cut);

  // An assertion line is cut the same way.
  boot(0xFFFFFFFF);
  DebugAssert("File.c", 1, longText.c_str());
  std::string line = "ASSERT [Orvalisk] File.c(1): " + longText;
  // The prefix takes 29 characters, leaving room for 226 of the 300 letters.
  EXPECT_EQ(uartText(0), line.substr(0, 255));
}

TEST_F(DebugLibTest, NullFormatIsReportedAndNothingElseIsSent) {
  boot(0xFFFFFFFF);
  DebugPrint(DEBUG_ERROR, nullptr);
  const std::string text = uartText(0);
  const std::string head = "ASSERT [Orvalisk] Library/BaseDebugLibSerialPort/DebugLib.cpp(";
  const std::string tail = "): Format != ((void *) 0)\r\n";
  ASSERT_GT(text.size(), head.size() + tail.size()) << text;
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  const std::string line = text.substr(head.size(), text.size() - head.size() - tail.size());
  EXPECT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << line;
  EXPECT_EQ(uartText(1), uartText(0));
  EXPECT_EQ(logText(), "");
  EXPECT_TRUE(cmosAccesses().empty());
  EXPECT_EQ(postCodesSinceBoot(), std::vector<uint8_t>{0xD2});
  ASSERT_EQ(platform().machine().breakpoints().size(), 1u);
  // Resumed from the breakpoint, the call returned without touching anything else.
  EXPECT_EQ(static_cast<long>(platform().machine().breakpoints()[0].traceIndex),
            lastIndex([](auto&) { return true; }) + 1);
}

TEST_F(DebugLibTest, BasePrintGoesThroughTheSameRouting) {
  boot(0xFFFFFFFF);
  // A base list holds its arguments in UINTN-sized slots, in the order the format uses them.
  UINTN args[] = {RETURN_DEVICE_ERROR, 42};
  DebugBPrint(DEBUG_WARN, "%r %d\n", args);
  EXPECT_EQ(logText(), "Device Error 42\r\n");
  EXPECT_EQ(uartText(0), "Device Error 42\r\n");
}

// A null argument list is a caller's bug: it is asserted, and nothing is formatted from it.
TEST_F(DebugLibTest, BasePrintWithANullListAssertsAndPrintsNothing) {
  boot(0xFFFFFFFF);
  DebugBPrint(DEBUG_WARN, "never %d\n", nullptr);
  const std::string text = uartText(0);
  EXPECT_EQ(text.rfind("ASSERT [Orvalisk] ", 0), 0u) << text;
  EXPECT_NE(text.find("BaseListMarker != "), std::string::npos) << text;
  EXPECT_EQ(text.find("never"), std::string::npos) << text;
  EXPECT_EQ(logText().find("never"), std::string::npos);
}

TEST_F(DebugLibTest, QueriesFollowTheBuildSettings) {
  boot(0);
  EXPECT_TRUE(DebugAssertEnabled());
  EXPECT_TRUE(DebugPrintEnabled());
  // The mask in CMOS is zero here, yet these levels count as enabled: the query answers from the
  // build's fixed setting. Zero has no bit to match, and bit 32 lies outside a 32-bit mask.
  EXPECT_TRUE(DebugPrintLevelEnabled(DEBUG_ERROR));
  EXPECT_TRUE(DebugPrintLevelEnabled(DEBUG_INIT));
  EXPECT_FALSE(DebugPrintLevelEnabled(0));
  EXPECT_FALSE(DebugPrintLevelEnabled(1ull << 32));
  EXPECT_TRUE(sinceBoot().empty()) << "a query touched the hardware";
}

TEST_F(DebugLibTest, ConstructorOpensTheConsole) {
  boot(0);
  EXPECT_EQ(constructorStatus_, RETURN_SUCCESS);
  for (unsigned index = 0; index < 2; index++) {
    // Read from the devices because boot() marks the trace after the constructor has run. Divisor
    // 1 is the fastest rate, and line control 0x03 is eight data bits, no parity and one stop bit,
    // with the divisor latch closed again so that data writes send characters.
    EXPECT_EQ(platform().uart(index).divisor(), 1u) << index;
    EXPECT_EQ(platform().uart(index).lineControl(), 0x03u) << index;
  }
  EXPECT_TRUE(platform().uart(0).base().has_value());
  EXPECT_TRUE(platform().uart(1).base().has_value());
}

}  // namespace
}  // namespace debug_test
