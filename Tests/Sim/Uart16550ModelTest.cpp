// The 16550 model driven register by register on a clock the test steps.
#include <gtest/gtest.h>

#include "CaseNames.h"
#include "sim/lpc/Uart16550.h"

namespace serial_test {
namespace {

using testing_support::PrintTo;

using namespace sim::uart_reg;

// The exact value is 86805.55 ns; the model's times are whole nanoseconds, rounded down.
constexpr uint64_t kCharNs8N1Div1 = 86805;  // 10 bits at 115200

// clock_ is declared before uart_, so it is destroyed after the model that was built on it.
class Uart16550Model : public ::testing::Test {
 protected:
  void make(const sim::UartConfig& config = {}) { uart_ = std::make_unique<sim::Uart16550>("uart", config, clock_); }
  // The order matters: DLAB must be set before the divisor bytes, because they share their offsets
  // with the data and IER registers. Writing lcr, whose top bit is clear in these tests, then sets
  // the format and closes the latch, so later writes to kThr transmit. Divisor 0x0180 goes out as
  // 0x01 and 0x80.
  void program(uint16_t divisor, uint8_t lcr, bool fifo) {
    uart_->write(kLcr, kLcrDlab);
    uart_->write(kDlm, uint8_t(divisor >> 8));
    uart_->write(kDll, uint8_t(divisor));
    uart_->write(kLcr, lcr);
    uart_->write(kFcr, fifo ? kFcrEnable : 0);
  }
  // Keeps just the two transmitter bits, so other line status bits cannot disturb the comparisons.
  uint8_t lsr() { return uart_->read(kLsr) & (kLsrThre | kLsrTemt); }

  sim::Clock clock_;
  std::unique_ptr<sim::Uart16550> uart_;
};

TEST_F(Uart16550Model, DivisorLatchSitsBehindDlab) {
  make();
  uart_->write(kIer, 0x05);
  program(0x0180, 0x03, false);
  EXPECT_EQ(uart_->divisor(), 0x0180);
  EXPECT_EQ(uart_->read(kIer), 0x05) << "IER untouched by the DLM write";
  // Opens the latch again with the same 8N1 format; the divisor 0x0180 is 384, and 115200 / 384
  // gives 300 baud.
  uart_->write(kLcr, 0x83);
  EXPECT_EQ(uart_->read(kDll), 0x80);
  EXPECT_EQ(uart_->read(kDlm), 0x01);
  EXPECT_EQ(uart_->baudRate(), 300u);
}

// Holding register mode: one byte shifting, one waiting, the third is lost.
TEST_F(Uart16550Model, TransmitterDrainsAtTheLineRate) {
  make();
  program(1, 0x03, false);
  EXPECT_EQ(lsr(), kLsrThre | kLsrTemt);
  for (uint8_t byte : {'a', 'b', 'c'}) uart_->write(kThr, byte);
  EXPECT_EQ(uart_->overruns(), 1u);
  EXPECT_EQ(uart_->lost().at(0).value, 'c');
  EXPECT_EQ(lsr(), 0);
  // One nanosecond before the end of the character nothing may have changed; the next step
  // completes it.
  clock_.advance(kCharNs8N1Div1 - 1);
  EXPECT_EQ(lsr(), 0);
  clock_.advance(1);
  EXPECT_EQ(lsr(), kLsrThre) << "first byte out, second in the shift register";
  clock_.advance(kCharNs8N1Div1);
  EXPECT_EQ(lsr(), kLsrThre | kLsrTemt);
  EXPECT_EQ(uart_->transcript(), "ab");
  // The second byte starts at the instant the first ends, with no gap on the line.
  EXPECT_EQ(uart_->transmitted()[1].startNs, kCharNs8N1Div1);
}

// What the transmitter holds behind the shift register: the holding register alone with
// FIFOs off, 16 bytes with them on, 64 only on a part that has them and with FCR bit 5 set.
// A burst of 70 bytes shows the depth in what goes out and what is lost.
TEST_F(Uart16550Model, FifoDepthFollowsThePartAndFcrBit5) {
  const struct {
    size_t extendedFifoDepth;
    uint8_t fcr;
    size_t held;
  } cases[] = {
      {0, 0x00, 1},
      {0, kFcrEnable, 16},
      {0, kFcrEnable | kFcrFifo64, 16},
      {64, 0x00, 1},
      {64, kFcrFifo64, 1},  // bit 5 without the enable: no FIFO at all
      {64, kFcrEnable, 16},
      {64, kFcrEnable | kFcrFifo64, 64},
  };
  constexpr size_t kBurst = 70;
  for (const auto& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.extendedFifoDepth) + ", FCR " + std::to_string(c.fcr));
    make({.extendedFifoDepth = c.extendedFifoDepth});
    program(1, 0x03, false);
    uart_->write(kFcr, c.fcr);
    std::string burst;
    for (size_t i = 0; i < kBurst; ++i) burst.push_back(char('0' + i));
    for (char ch : burst) uart_->write(kThr, uint8_t(ch));
    EXPECT_EQ(uart_->pendingBytes(), c.held + 1);  // the shift register took the first
    EXPECT_EQ(uart_->overruns(), kBurst - c.held - 1);
    clock_.advance(kBurst * kCharNs8N1Div1);
    EXPECT_EQ(uart_->transcript(), burst.substr(0, c.held + 1));
  }
}

TEST_F(Uart16550Model, FifoResetDiscardsQueuedBytesButNotTheShiftRegister) {
  make();
  program(1, 0x03, true);
  for (uint8_t byte : {'1', '2', '3'}) uart_->write(kThr, byte);
  uart_->write(kFcr, kFcrEnable | kFcrResetRx | kFcrResetTx);
  uart_->drain();
  EXPECT_EQ(uart_->transcript(), "1");
  ASSERT_EQ(uart_->lost().size(), 2u);
  EXPECT_TRUE(uart_->lost()[0].byFifoReset);
  // Bytes thrown away by a reset are listed as lost but do not count as overruns.
  EXPECT_EQ(uart_->overruns(), 0u);
}

// The low bit of iir is 1 while no interrupt is pending. The identification bits are added only
// with the FIFO enabled, so 0xC0 reads as 0xC1 when on and 0x01 when off.
struct IirCase {
  const char* name;
  uint8_t fifoIdBits;
  bool fifoOn;
  uint8_t iir;
};

class Uart16550Iir : public Uart16550Model, public ::testing::WithParamInterface<IirCase> {};

TEST_P(Uart16550Iir, ReportsFifoState) {
  sim::UartConfig config;
  config.fifoIdBits = GetParam().fifoIdBits;
  make(config);
  uart_->write(kFcr, GetParam().fifoOn ? kFcrEnable : 0);
  EXPECT_EQ(uart_->read(kIir), GetParam().iir);
}

INSTANTIATE_TEST_SUITE_P(Parts, Uart16550Iir,
                         ::testing::Values(IirCase{"WorkingFifosOn", 0xC0, true, 0xC1},
                                           IirCase{"WorkingFifosOff", 0xC0, false, 0x01},
                                           IirCase{"EarlyFifosOn", 0x80, true, 0x81},
                                           IirCase{"NoFifosOn", 0x00, true, 0x01}),
                         testing_support::CaseName());

struct LineCase {
  const char* name;
  uint16_t divisor;
  uint8_t lcr;
  sim::LineSettings line;
  uint64_t charNs;
};

class Uart16550Line : public Uart16550Model, public ::testing::WithParamInterface<LineCase> {};

TEST_P(Uart16550Line, RecordsSettingsAndTiming) {
  make();
  program(GetParam().divisor, GetParam().lcr, false);
  uart_->write(kThr, 'x');
  uart_->drain();
  ASSERT_EQ(uart_->transmitted().size(), 1u);
  const auto& byte = uart_->transmitted()[0];
  EXPECT_EQ(byte.line, GetParam().line);
  EXPECT_EQ(byte.endNs - byte.startNs, GetParam().charNs);
}

INSTANTIATE_TEST_SUITE_P(Formats, Uart16550Line,
                         ::testing::Values(LineCase{"Fast8N1", 1, 0x03, {115200, 8, 'N', 1}, 86805},
                                           LineCase{"Slow7E2", 12, 0x1E, {9600, 7, 'E', 2}, 1145833},
                                           LineCase{"FiveBitsOneAndAHalfStop", 1, 0x04, {115200, 5, 'N', 2}, 65104},
                                           LineCase{"MarkParity", 2, 0x2B, {57600, 8, 'M', 1}, 190972}),
                         testing_support::CaseName());

TEST_F(Uart16550Model, ConfigKnobs) {
  sim::UartConfig config;
  // Starts the part as 8N1 with divisor 1 and FIFO on, without a register write. The setting stays
  // in config for the later cases, which therefore send without calling program.
  config.preInitialized = true;
  make(config);
  EXPECT_EQ(uart_->lineControl(), 0x03);
  EXPECT_EQ(uart_->divisor(), 1);
  EXPECT_TRUE(uart_->fifoEnabled());

  config.stuck = true;
  make(config);
  uart_->write(kThr, 'x');
  // A full second is more than 11000 character times, so slowness cannot explain the silence.
  clock_.advance(1'000'000'000);
  EXPECT_EQ(lsr(), 0) << "stuck: neither THRE nor TEMT comes back";
  EXPECT_EQ(uart_->transcript(), "");

  config.stuck = false;
  config.slowdown = 3;
  make(config);
  uart_->write(kThr, 'x');
  uart_->drain();
  // Ten bits of 16 clocks each, three times slower. Multiplying before dividing gives 260416 ns,
  // whereas three times the rounded 86805 would be 260415.
  EXPECT_EQ(uart_->transmitted()[0].endNs - uart_->transmitted()[0].startNs, 10ull * 16 * 1'000'000'000 * 3 / 1843200);
}

}  // namespace
}  // namespace serial_test
