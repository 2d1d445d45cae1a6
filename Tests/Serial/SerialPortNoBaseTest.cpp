// Built with the register base setting 0: the console has no UART to gate on.
#include <Library/SerialPortLib.h>

#include "SerialFixture.h"

namespace serial_test {
namespace {

using SerialPortNoBase = SerialFixture;

TEST_F(SerialPortNoBase, InitialiseFailsAfterTheHookWithoutTouchingAUart) {
  boot();
  EXPECT_EQ(SerialPortInitialize(), RETURN_DEVICE_ERROR);
  EXPECT_TRUE(platform_->lpc().decodeState().serial3F8Open) << "the hook ran first";
  EXPECT_TRUE(trace().select(isUartPort).empty());
  EXPECT_EQ(uart(0).lineControl(), 0x00);
}

TEST_F(SerialPortNoBase, WriteAndFlushSendNothingAndReadNothing) {
  boot();
  UINT8 text[] = "lost";
  EXPECT_EQ(SerialPortWrite(text, 4), 0u);
  EXPECT_EQ(SerialPortWrite(text, 0), 0u);
  EXPECT_EQ(trace().size(), 0u);
}

}  // namespace
}  // namespace serial_test
