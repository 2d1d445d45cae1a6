// The console's start-up over a hook that reports a status of the test's choosing.
#include <Library/PlatformHookLib.h>
#include <Library/SerialPortLib.h>

#include "CaseNames.h"
#include "SerialFixture.h"

namespace {

RETURN_STATUS gHookStatus = RETURN_SUCCESS;
unsigned gHookCalls = 0;
}  // namespace

extern "C" RETURN_STATUS EFIAPI PlatformHookSerialPortInitialize(VOID) {
  ++gHookCalls;
  return gHookStatus;
}

namespace serial_test {
namespace {

using testing_support::PrintTo;

struct HookCase {
  const char* name;
  RETURN_STATUS hook;
  RETURN_STATUS expected;
  bool uartsProgrammed;
};

class HookStatus : public SerialFixture, public ::testing::WithParamInterface<HookCase> {};

// The hook's own decode work is replaced by a warm board, so the UARTs answer.
TEST_P(HookStatus, ErrorIsReturnedBeforeAnyUartAccess) {
  config_ = preInitialisedConfig();
  config_.uarts[0].divisor = 12;
  config_.uarts[1].divisor = 12;
  boot();
  gHookStatus = GetParam().hook;
  gHookCalls = 0;
  EXPECT_EQ(SerialPortInitialize(), GetParam().expected);
  EXPECT_EQ(gHookCalls, 1u);
  EXPECT_EQ(trace().select(isUartPort).empty(), !GetParam().uartsProgrammed);
  EXPECT_EQ(uart(0).divisor(), GetParam().uartsProgrammed ? 1 : 12);
  EXPECT_EQ(uart(1).divisor(), GetParam().uartsProgrammed ? 1 : 12);
}

INSTANTIATE_TEST_SUITE_P(Statuses, HookStatus,
                         ::testing::Values(HookCase{"Success", RETURN_SUCCESS, RETURN_SUCCESS, true},
                                           HookCase{"WarningIsNoError", RETURN_WARN_STALE_DATA, RETURN_SUCCESS, true},
                                           HookCase{"ErrorUnchanged", RETURN_UNSUPPORTED, RETURN_UNSUPPORTED, false}),
                         testing_support::CaseName());

}  // namespace
}  // namespace serial_test
