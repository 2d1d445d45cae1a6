// Built with a non-zero print-level seed, which stands in for the CMOS mask.
#include "DebugFixture.h"

namespace debug_test {
namespace {

static_assert(FixedPcdGet32(PcdDebugPrintErrorLevelSeed) == 0x80000000);

TEST_F(DebugLibTest, SeedReplacesTheCmosMask) {
  boot(0xFFFFFFFF);
  for (int call = 0; call < 3; call++) {
    EXPECT_EQ(GetDebugPrintErrorLevel(), 0x80000000u);
    EXPECT_FALSE(mPrintLevelCacheValid);
  }
  DebugPrint(DEBUG_INFO, "info\n");
  DebugPrint(DEBUG_ERROR, "error\n");
  EXPECT_TRUE(cmosAccesses().empty());
  EXPECT_EQ(logText(), "info\r\nerror\r\n");
  EXPECT_EQ(uartText(0), "error\r\n");
  EXPECT_EQ(uartText(1), "error\r\n");
}

}  // namespace
}  // namespace debug_test
