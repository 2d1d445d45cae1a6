#include <Library/SerialPortLib.h>

#include "CaseNames.h"
#include "SerialFixture.h"
#include "SerialPortLibInternal.h"

namespace serial_test {
namespace {

using testing_support::PrintTo;

// Programming one port: the sequence after the already-initialised test.
std::vector<Expected> programming(uint16_t base) {
  // With 0x80 in line control, base + 1 and base + 0 are the divisor bytes, here 0 and 1: 1843200
  // / 16 / 1 = 115200 baud. Writing 0x03 selects 8N1 and closes the latch, so the later write to
  // base + 1 reaches the interrupt enable register.
  return {portW(base + 3, 0x80), portW(base + 1, 0x00), portW(base + 0, 0x01), portW(base + 3, 0x03),
          portW(base + 2, 0x00), portW(base + 2, 0x01), portW(base + 1, 0x00), portW(base + 4, 0x00)};
}

std::vector<Expected> concat(std::vector<Expected> a, const std::vector<Expected>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<sim::Access> uartAccesses(const sim::Trace& trace) { return trace.select(isUartPort); }

// NOLINTNEXTLINE(readability-identifier-naming): the suite is named after the routine it tests
using SerialPortInitialize_ = SerialFixture;

TEST_F(SerialPortInitialize_, ColdPortsAreTestedThenProgrammedInOrder) {
  boot();
  EXPECT_EQ(SerialPortInitialize(), RETURN_SUCCESS);

  auto port = [](uint16_t base) {
    // The divisor can only be read while bit 7 of line control is set, so the test turns it on and
    // off again. An idle transmitter reads 0x60 at once, hence a single status read.
    std::vector<Expected> test = {portR(base + 3, 0x00), portR(base + 3, 0x00), portW(base + 3, 0x80),
                                  portR(base + 1, 0x00), portR(base + 0, 0x00), portR(base + 3, 0x80),
                                  portW(base + 3, 0x00), portR(base + 5, 0x60)};
    return concat(test, programming(base));
  };
  // The first port is tested and programmed completely before the second is touched.
  EXPECT_TRUE(sameAccesses(uartAccesses(trace()), concat(port(0x3F8), port(0x2F8))));

  for (unsigned i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(uart(i).divisor(), 1);
    EXPECT_EQ(uart(i).baudRate(), 115200u);
    EXPECT_EQ(uart(i).lineControl(), 0x03);
    EXPECT_TRUE(uart(i).fifoEnabled());
    EXPECT_EQ(uart(i).interruptEnable(), 0);
    EXPECT_EQ(uart(i).modemControl(), 0);
  }
}

struct InitCase {
  const char* name;
  sim::UartConfig uart0, uart1;
  std::vector<Expected> writes;  // to both UARTs, in order
  uint8_t lcrAfter0, lcrAfter1;
};

sim::UartConfig warm() {
  sim::UartConfig c;
  c.preInitialized = true;
  return c;
}
// Passing nullopt keeps the warm default for that setting, so a case can spoil one setting at a
// time.
sim::UartConfig warmWith(std::optional<uint16_t> divisor, std::optional<uint8_t> lcr) {
  sim::UartConfig c = warm();
  c.divisor = divisor;
  c.lineControl = lcr;
  return c;
}
sim::UartConfig absent() {
  sim::UartConfig c;
  c.present = false;
  return c;
}

// The write half of the divisor test. The other line control bits must survive it: 0x43 goes out
// as 0xC3 and then as 0x43.
std::vector<Expected> dlabToggle(uint16_t base, uint8_t lcr) {
  return {portW(base + 3, lcr | 0x80), portW(base + 3, lcr)};
}

const InitCase kInitCases[] = {
    {"BothAlreadyInitialised", warm(), warm(), concat(dlabToggle(0x3F8, 0x03), dlabToggle(0x2F8, 0x03)), 0x03, 0x03},
    {"SecondPortAtDivisor12", warm(), warmWith(12, std::nullopt),
     concat(dlabToggle(0x3F8, 0x03), concat(dlabToggle(0x2F8, 0x03), programming(0x2F8))), 0x03, 0x03},
    {"BreakBitStillCountsAsInitialised", warmWith(std::nullopt, 0x43), warm(),
     concat(dlabToggle(0x3F8, 0x43), dlabToggle(0x2F8, 0x03)), 0x43, 0x03},
    {"WrongFormatIsReprogrammed", warmWith(std::nullopt, 0x1B), warm(),
     concat(concat(dlabToggle(0x3F8, 0x1B), programming(0x3F8)), dlabToggle(0x2F8, 0x03)), 0x03, 0x03},
    // Reads give 0xFF: LCR 0xFF fails the format test, the DLAB writes go nowhere.
    {"AbsentSecondPort", warm(), absent(),
     concat(dlabToggle(0x3F8, 0x03), concat(dlabToggle(0x2F8, 0x7F), programming(0x2F8))), 0x03, 0x00},
};

class SerialPortInitializeCases : public SerialFixture, public ::testing::WithParamInterface<InitCase> {};

TEST_P(SerialPortInitializeCases, WritesOnlyWhatThePortNeeds) {
  config_ = preInitialisedConfig();
  // Only the UARTs vary; the decode and Super I/O stay warm.
  config_.uarts = {GetParam().uart0, GetParam().uart1};
  boot();
  EXPECT_EQ(SerialPortInitialize(), RETURN_SUCCESS);
  EXPECT_TRUE(sameAccesses(writesOnly(uartAccesses(trace())), GetParam().writes));
  EXPECT_EQ(uart(0).lineControl(), GetParam().lcrAfter0);
  EXPECT_EQ(uart(1).lineControl(), GetParam().lcrAfter1);
  // An absent UART has no divisor worth checking. A present one must end at 1, whether it was
  // programmed or left alone.
  if (uart(1).present()) {
    EXPECT_EQ(uart(1).divisor(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Ports, SerialPortInitializeCases, ::testing::ValuesIn(kInitCases),
                         testing_support::CaseName());

// A port that is already set up is not waited for: its transmitter may be busy.
TEST_F(SerialPortInitialize_, InitialisedPortsAreNotWaitedFor) {
  config_ = preInitialisedConfig();
  boot();
  EXPECT_EQ(SerialPortInitialize(), RETURN_SUCCESS);
  auto lsrReads = trace().select([](const sim::Access& a) { return a.address == 0x3FD || a.address == 0x2FD; });
  EXPECT_TRUE(lsrReads.empty());
  // Earlier firmware's Super I/O set-up stays as it was.
  EXPECT_EQ(platform_->superIo().base(3), 0x3F8);
  EXPECT_EQ(platform_->superIo().irq(2), 3);
}

// The line settings change only after the character on the wire has gone.
TEST_F(SerialPortInitialize_, WaitsForABusyTransmitterBeforeReprogramming) {
  config_ = preInitialisedConfig();
  config_.uarts[0].divisor = 12;
  boot();
  uart(0).write(sim::uart_reg::kThr, 'x');
  EXPECT_EQ(SerialPortInitialize(), RETURN_SUCCESS);
  ASSERT_EQ(uart(0).transmitted().size(), 1u);
  EXPECT_EQ(uart(0).transmitted()[0].line.baud, 9600u);
  EXPECT_EQ(uart(0).baudRate(), 115200u);

  // Holding register and transmitter both empty before the first line-control write.
  auto port0 = trace().ports(0x3F8, 0x3FF);
  auto programming = std::find_if(port0.begin(), port0.end(), [](const sim::Access& a) {
    return a.isWrite() && a.address == 0x3FB && a.value == 0x80;
  });
  ASSERT_NE(programming, port0.end());
  ASSERT_NE(programming, port0.begin());
  EXPECT_TRUE(sameAccesses({*(programming - 1)}, {portR(0x3FD, 0x60)}));
  auto lsrReads = trace().select([](const sim::Access& a) { return a.isRead() && a.address == 0x3FD; });
  ASSERT_FALSE(lsrReads.empty());
  EXPECT_EQ(lsrReads.front().value, 0x20u) << "the character was still on the wire";
}

TEST_F(SerialPortInitialize_, RegisterBaseQueryTouchesNoHardware) {
  boot();
  EXPECT_EQ(QuerySerialRegisterBase(), 0x3F8u);
  EXPECT_TRUE(UartIsWritable(0x3F8));
  // Booting the board records no accesses, so the trace must still be empty after both queries.
  EXPECT_EQ(trace().size(), 0u);
}

}  // namespace
}  // namespace serial_test
