// The console built with settings the image does not use: FIFOs off, 64-byte FIFOs, and a
// rate low enough for the divisor to have a high byte. One executable per build variant;
// each runs the row of the table that matches the settings it was built with.
#include <Library/PcdLib.h>
#include <Library/SerialPortLib.h>

#include <iterator>

#include "CaseNames.h"
#include "SerialFixture.h"

namespace serial_test {
namespace {

using testing_support::PrintTo;

struct Variant {
  const char* name;
  uint8_t fifoControl;  // the build's FIFO control setting
  uint32_t baudRate;    // the build's baud rate setting
  uint8_t fcr;          // what programming leaves in FCR
  uint8_t strictFcr;    // the FIFO reset of strict mode
  uint16_t divisor;
  size_t burst;           // bytes sent per pair of transmitter-empty waits
  size_t boardFifoDepth;  // the board's UARTs: FIFO depth with FCR bit 5 set (0: a 16550)
};

constexpr Variant kVariants[] = {
    {"NoFifos", 0x00, 115200, 0x00, 0x07, 1, 1, 0},
    {"Fifo64", 0x27, 115200, 0x21, 0x27, 1, 64, 64},
    {"Baud300", 0x07, 300, 0x01, 0x07, 384, 16, 0},
};

constexpr size_t builtVariant() {
  for (size_t i = 0; i < std::size(kVariants); ++i) {
    if (kVariants[i].fifoControl == FixedPcdGet8(PcdSerialFifoControl) &&
        kVariants[i].baudRate == FixedPcdGet32(PcdSerialBaudRate)) {
      return i;
    }
  }
  return std::size(kVariants);
}
static_assert(builtVariant() < std::size(kVariants), "no row for this build's console settings");

class SerialSettings : public SerialFixture, public ::testing::WithParamInterface<Variant> {
 protected:
  void bootBoard() {
    for (auto& uart : config_.uarts) uart.extendedFifoDepth = GetParam().boardFifoDepth;
    boot();
  }

  // Sends a little more than one burst; both ports must carry it whole, at the build's rate.
  std::string sendText() {
    const Variant& v = GetParam();
    std::string text;
    for (size_t i = 0; i < v.burst + 4; ++i) text.push_back(char('A' + i % 26));
    EXPECT_EQ(SerialPortWrite(reinterpret_cast<UINT8*>(text.data()), text.size()), text.size());
    for (unsigned i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      uart(i).drain();
      EXPECT_EQ(uart(i).transcript(), text);
      EXPECT_EQ(uart(i).overruns(), 0u);
      EXPECT_TRUE(uart(i).lost().empty());
      for (const auto& byte : uart(i).transmitted()) EXPECT_EQ(byte.line, (sim::LineSettings{v.baudRate, 8, 'N', 1}));
    }
    return text;
  }
};

// Cold ports: the already-initialised test, then the whole programming sequence with the
// build's divisor and FIFO control; a second call finds both ports programmed.
TEST_P(SerialSettings, ColdPortsAreProgrammedWithTheBuildsSettings) {
  const Variant& v = GetParam();
  bootBoard();
  EXPECT_EQ(SerialPortInitialize(), RETURN_SUCCESS);

  auto port = [&](uint16_t base) {
    return std::vector<Expected>{portR(base + 3, 0x00),
                                 portR(base + 3, 0x00),
                                 portW(base + 3, 0x80),
                                 portR(base + 1, 0x00),
                                 portR(base + 0, 0x00),
                                 portR(base + 3, 0x80),
                                 portW(base + 3, 0x00),
                                 portR(base + 5, 0x60),
                                 portW(base + 3, 0x80),
                                 portW(base + 1, v.divisor >> 8),
                                 portW(base + 0, v.divisor & 0xFF),
                                 portW(base + 3, 0x03),
                                 portW(base + 2, 0x00),
                                 portW(base + 2, v.fcr),
                                 portW(base + 1, 0x00),
                                 portW(base + 4, 0x00)};
  };
  std::vector<Expected> both = port(0x3F8);
  for (const auto& e : port(0x2F8)) both.push_back(e);
  EXPECT_TRUE(sameAccesses(trace().select(isUartPort), both));
  for (unsigned i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(uart(i).divisor(), v.divisor);
    EXPECT_EQ(uart(i).baudRate(), v.baudRate);
    EXPECT_EQ(uart(i).fifoControl(), v.fcr);
  }

  const size_t mark = trace().size();
  EXPECT_EQ(SerialPortInitialize(), RETURN_SUCCESS);
  std::vector<sim::Access> again;
  for (const auto& a : trace().since(mark)) {
    if (isUartPort(a) && a.isWrite()) again.push_back(a);
  }
  EXPECT_TRUE(sameAccesses(again, {portW(0x3FB, 0x83), portW(0x3FB, 0x03), portW(0x2FB, 0x83), portW(0x2FB, 0x03)}));
}

// What both far ends receive, at the build's rate, and the bursts it went out in.
TEST_P(SerialSettings, TextArrivesOnBothPortsInBurstsOfTheBuildsSize) {
  const Variant& v = GetParam();
  bootBoard();
  ASSERT_EQ(SerialPortInitialize(), RETURN_SUCCESS);
  const size_t mark = trace().size();
  const std::string text = sendText();

  // Bytes written to 0x3F8 between one wait on its line status and the next.
  std::vector<size_t> bursts, expected;
  bool waited = true;
  for (const auto& a : trace().since(mark)) {
    if (a.isRead() && a.address == 0x3FD) waited = true;
    if (a.isWrite() && a.address == 0x3F8) {
      if (waited) bursts.push_back(0);
      bursts.back()++;
      waited = false;
    }
  }
  for (size_t left = text.size(); left > 0; left -= std::min(left, v.burst))
    expected.push_back(std::min(left, v.burst));
  EXPECT_EQ(bursts, expected);
}

// Strict mode's FIFO reset on the gating UART keeps the FIFO size the build chose.
TEST_P(SerialSettings, StrictModeResetKeepsTheBuildsFifoSize) {
  config_.chipset.platformMode = 4;
  bootBoard();
  ASSERT_EQ(SerialPortInitialize(), RETURN_SUCCESS);
  sendText();
  EXPECT_EQ(uart(0).fifoControl(), GetParam().strictFcr);
}

INSTANTIATE_TEST_SUITE_P(Built, SerialSettings, ::testing::Values(kVariants[builtVariant()]),
                         testing_support::CaseName());

}  // namespace
}  // namespace serial_test
