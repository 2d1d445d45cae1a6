// Built with asserts on, printing off and no action after an assertion report.
#include "DebugFixture.h"

namespace debug_test {
namespace {

// Pins the build setting these tests depend on, then raises assertions through the macro and by
// direct call, checking that the report reaches the UARTs while the memory log and CMOS stay
// untouched.
static_assert(FixedPcdGet8(PcdDebugPropertyMask) == 0x01);

TEST_F(DebugLibTest, WithPrintingOffAssertEfiErrorSendsOnlyTheAssertionLine) {
  boot(0xFFFFFFFF);
  // NOLINTNEXTLINE(readability-identifier-naming): the assertion text names it, as the module's code would
  EFI_STATUS Status = EFI_DEVICE_ERROR;
  const int line = __LINE__ + 1;
  ASSERT_EFI_ERROR(Status);

  const std::string report = assertLine(__FILE__, line, "!EFI_ERROR (Status)");
  EXPECT_EQ(uartText(0), report);
  EXPECT_EQ(uartText(1), report);
  EXPECT_EQ(logText(), "");
  EXPECT_TRUE(cmosAccesses().empty());
  EXPECT_FALSE(DebugPrintEnabled());
  EXPECT_TRUE(DebugAssertEnabled());
}

TEST_F(DebugLibTest, WithNoActionTheReportReturnsRightAfterThePostCode) {
  boot(0xFFFFFFFF);
  DebugAssert("File.c", 3, "Done");
  EXPECT_EQ(uartText(0), "ASSERT [Orvalisk] File.c(3): Done\r\n");
  EXPECT_TRUE(platform().machine().breakpoints().empty());
  EXPECT_EQ(platform().debugger().deadLoopsEntered(), 0u);
  ASSERT_FALSE(trace().all().empty());
  // The post code must be the last recorded access, so nothing touches the bus after it.
  EXPECT_EQ(sim::describe(trace().all().back()), "W port 0xcb0/1 = 0xd2");
  EXPECT_EQ(postCodesSinceBoot(), std::vector<uint8_t>{0xD2});
}

}  // namespace
}  // namespace debug_test
