#include <Library/SerialPortLib.h>

#include <cstdio>

#include "CaseNames.h"
#include "SerialFixture.h"

namespace serial_test {
namespace {

using testing_support::PrintTo;

constexpr uint64_t kPlatformModeAddress = 0x800000FC;

UINTN write(const std::string& text) {
  return SerialPortWrite(reinterpret_cast<UINT8*>(const_cast<char*>(text.data())), text.size());
}

std::string pattern(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text.push_back(char('A' + i % 26));
  return text;
}

// The UART traffic of a write, condensed: "fifo" for the IIR read on 0x3FA, "wait0" and
// "wait1" for a run of LSR reads on either port, "send:N" for N bytes written as
// 0x3F8/0x2F8 pairs of the same byte. Anything else shows up as itself. With lineStatus
// set, each wait also names the value of its last LSR read ("wait0=60"): what the loop
// stopped on.
std::string shape(const std::vector<sim::Access>& accesses, bool lineStatus = false) {
  std::string out;
  auto add = [&](const std::string& token) { out += (out.empty() ? "" : " ") + token; };
  size_t pairs = 0;
  auto flushPairs = [&] {
    if (pairs) add("send:" + std::to_string(pairs));
    pairs = 0;
  };
  std::string last;
  for (size_t i = 0; i < accesses.size(); ++i) {
    const auto& a = accesses[i];
    if (a.isWrite() && a.address == 0x3F8 && i + 1 < accesses.size() && accesses[i + 1].isWrite() &&
        accesses[i + 1].address == 0x2F8 && accesses[i + 1].value == a.value) {
      ++pairs;
      ++i;
      last.clear();
      continue;
    }
    flushPairs();
    std::string token = a.isRead() && a.address == 0x3FA   ? "fifo"
                        : a.isRead() && a.address == 0x3FD ? "wait0"
                        : a.isRead() && a.address == 0x2FD ? "wait1"
                                                           : sim::describe(a);
    bool isWait = token.rfind("wait", 0) == 0;
    if (token != last || !isWait) {
      add(token);
    } else if (lineStatus) {
      out.erase(out.rfind(' ') + 1);
      out += token;
    }
    last = token;
    if (isWait && lineStatus) {
      char value[8];
      std::snprintf(value, sizeof value, "=%02X", unsigned(a.value));
      out += value;
    }
  }
  flushPairs();
  return out;
}

// NOLINTNEXTLINE(readability-identifier-naming): the suite is named after the routine it tests
class SerialPortWrite_ : public SerialFixture {
 protected:
  void bootAndInitialise() {
    boot();
    ASSERT_EQ(SerialPortInitialize(), RETURN_SUCCESS);
    mark_ = trace().size();
  }
  std::vector<sim::Access> sinceInit() const { return platform_->machine().trace().since(mark_); }
  size_t fcrWrites(uint64_t port) const {
    auto accesses = sinceInit();
    return std::count_if(accesses.begin(), accesses.end(),
                         [&](const sim::Access& a) { return a.isWrite() && a.address == port; });
  }
  size_t mark_ = 0;
};

// The main path end to end, from a cold board: what both far ends receive.
TEST_F(SerialPortWrite_, TextArrivesOnBothPortsAt115200_8N1) {
  bootAndInitialise();
  const std::string text = "Orvalisk console: the same bytes on both ports\r\n" + pattern(70);
  EXPECT_EQ(write(text), text.size());
  EXPECT_EQ(SerialPortWrite(reinterpret_cast<UINT8*>(const_cast<char*>(text.data())), 0), 0u);  // let it drain

  const sim::LineSettings expectedLine{115200, 8, 'N', 1};
  for (unsigned i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(uart(i).transcript(), text);
    EXPECT_EQ(uart(i).overruns(), 0u);
    EXPECT_TRUE(uart(i).lost().empty());
    const auto& sent = uart(i).transmitted();
    EXPECT_TRUE(std::all_of(sent.begin(), sent.end(), [&](const auto& byte) { return byte.line == expectedLine; }));
  }
  // 10 bits per character at 115200: back to back within a burst.
  const auto& sent = uart(0).transmitted();
  EXPECT_EQ(sent[1].startNs - sent[0].startNs, 86805u);
}

TEST_F(SerialPortWrite_, FortyBytesGoInBurstsOfSixteenWithOneTestAndOneWaitEach) {
  bootAndInitialise();
  const std::string text = pattern(40);
  EXPECT_EQ(write(text), 40u);

  auto accesses = sinceInit();
  ASSERT_FALSE(accesses.empty());
  EXPECT_TRUE(sameAccesses({accesses.front()}, {{'R', sim::Space::Mmio, 1, kPlatformModeAddress, 0}}));
  std::vector<sim::Access> uartTraffic;
  for (const auto& a : accesses) {
    if (isUartPort(a)) uartTraffic.push_back(a);
  }
  EXPECT_EQ(shape(uartTraffic), "fifo wait0 wait1 send:16 fifo wait0 wait1 send:16 fifo wait0 wait1 send:8");
  // Each burst waits for the transmitter itself to be empty, not just the holding register.
  EXPECT_EQ(shape(uartTraffic, true),
            "fifo wait0=60 wait1=60 send:16 fifo wait0=60 wait1=60 send:16 fifo wait0=60 wait1=60 send:8");
  // Writes alternate 0x3F8, 0x2F8 byte for byte, in buffer order.
  std::vector<sim::Access> thr;
  for (const auto& a : accesses) {
    if (a.isWrite() && (a.address == 0x3F8 || a.address == 0x2F8)) thr.push_back(a);
  }
  ASSERT_EQ(thr.size(), 80u);
  std::string order;
  for (size_t i = 0; i + 1 < thr.size(); i += 2) order.push_back(char(thr[i].value));
  EXPECT_EQ(order, text);
}

struct FifoCase {
  const char* name;
  uint8_t platformMode;
  uint8_t fifoIdBits;  // what IIR bits 7:6 of 0x3F8 read with FIFOs on
  bool sent;
  size_t fifoResets;  // FCR writes on 0x3FA during the call
};

class FifoGate : public SerialPortWrite_, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(FifoGate, DecidesWhetherTheWriteGoesOut) {
  config_.chipset.platformMode = GetParam().platformMode;
  config_.uarts[0].fifoIdBits = GetParam().fifoIdBits;
  bootAndInitialise();
  const std::string text = pattern(20);
  EXPECT_EQ(write(text), GetParam().sent ? text.size() : 0u);
  uart(0).drain();
  uart(1).drain();
  EXPECT_EQ(uart(0).transcript(), GetParam().sent ? text : "");
  EXPECT_EQ(uart(1).transcript(), GetParam().sent ? text : "");
  EXPECT_EQ(fcrWrites(0x3FA), GetParam().fifoResets);
  EXPECT_EQ(fcrWrites(0x2FA), 0u);
  if (GetParam().fifoResets) {
    auto fcr = trace().select([](const sim::Access& a) { return a.isWrite() && a.address == 0x3FA; });
    EXPECT_EQ(fcr.back().value, 0x07u);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FifoGate,
                         ::testing::Values(FifoCase{"NormalWorkingFifos", 0, 0xC0, true, 0},
                                           FifoCase{"NormalEarlyFifos", 0, 0x80, true, 0},
                                           FifoCase{"NormalNoFifos", 0, 0x00, false, 0},
                                           FifoCase{"StrictWorkingFifos", 4, 0xC0, true, 1},
                                           FifoCase{"StrictEarlyFifos", 4, 0x80, false, 1},
                                           FifoCase{"OtherModeIsNotStrict", 5, 0x80, true, 0}),
                         testing_support::CaseName());

// The FIFO reset of strict mode must not throw away the end of the previous message.
TEST_F(SerialPortWrite_, StrictModeLosesNothingBetweenMessages) {
  config_.chipset.platformMode = 4;
  bootAndInitialise();
  const std::string first = pattern(20), second = "second message";
  EXPECT_EQ(write(first), first.size());
  EXPECT_EQ(write(second), second.size());
  uart(0).drain();
  EXPECT_TRUE(uart(0).lost().empty());
  EXPECT_EQ(uart(0).transcript(), first + second);
}

TEST_F(SerialPortWrite_, NullBufferMakesNoAccessAtAll) {
  bootAndInitialise();
  EXPECT_EQ(SerialPortWrite(nullptr, 5), 0u);
  EXPECT_EQ(SerialPortWrite(nullptr, 0), 0u);
  EXPECT_EQ(trace().size(), mark_);
}

// A flush waits for both lines to go quiet and never resets a FIFO, even in strict mode.
TEST_F(SerialPortWrite_, FlushDrainsBothPortsWithoutFifoControl) {
  config_.chipset.platformMode = 4;
  bootAndInitialise();
  const std::string text = pattern(16);
  write(text);
  size_t afterWrite = trace().size();
  ASSERT_GT(uart(0).pendingBytes(), 0u);
  UINT8 byte = 0;
  EXPECT_EQ(SerialPortWrite(&byte, 0), 0u);
  EXPECT_EQ(uart(0).pendingBytes(), 0u);
  EXPECT_EQ(uart(1).pendingBytes(), 0u);
  EXPECT_EQ(uart(1).transcript(), text);

  auto flush = trace().since(afterWrite);
  EXPECT_TRUE(sameAccesses({flush.front()}, {{'R', sim::Space::Mmio, 1, kPlatformModeAddress, 4}}));
  for (const auto& a : flush) EXPECT_FALSE(a.isWrite()) << sim::describe(a);
  std::vector<sim::Access> uartTraffic(flush.begin() + 1, flush.end());
  EXPECT_EQ(shape(uartTraffic, true), "wait0=60 wait1=60");
}

// Strict mode: the gating UART's FIFOs are reset once, after its holding register has
// emptied and before the first FIFO test; the other UART is left alone.
TEST_F(SerialPortWrite_, StrictModeResetsTheGatingFifosOnceBeforeTheFirstBurst) {
  config_.chipset.platformMode = 4;
  bootAndInitialise();
  EXPECT_EQ(write(pattern(16)), 16u);
  size_t afterFirst = trace().size();
  EXPECT_EQ(write(pattern(20)), 20u);

  auto accesses = trace().since(afterFirst);
  ASSERT_FALSE(accesses.empty());
  EXPECT_TRUE(sameAccesses({accesses.front()}, {{'R', sim::Space::Mmio, 1, kPlatformModeAddress, 4}}));
  std::vector<sim::Access> uartTraffic(accesses.begin() + 1, accesses.end());
  EXPECT_EQ(shape(uartTraffic, true), "wait0=20 " + describe(portW(0x3FA, 0x07)) +
                                          " fifo wait0=60 wait1=60 send:16 fifo wait0=60 wait1=60 send:4");
}

// Warm board: the console takes the UARTs as earlier firmware left them.
TEST_F(SerialPortWrite_, PreInitialisedPlatformIsLeftAlone) {
  config_ = preInitialisedConfig();
  bootAndInitialise();
  const std::string text = "warm start\n";
  EXPECT_EQ(write(text), text.size());
  uart(0).drain();
  uart(1).drain();
  for (unsigned i = 0; i < 2; ++i) {
    EXPECT_EQ(uart(i).transcript(), text);
    EXPECT_EQ(uart(i).fifoControl(), 0x01) << "FCR never rewritten";
  }
  auto sio = writesOnly(trace().ports(0x4F, 0x4F));
  EXPECT_EQ(sio.size(), 2u) << "only the two logical device selections of the activate test";
}

// A slow line is waited for, not overrun.
TEST_F(SerialPortWrite_, SlowTransmitterIsWaitedFor) {
  config_.uarts[1].slowdown = 8;
  bootAndInitialise();
  const std::string text = pattern(40);
  EXPECT_EQ(write(text), 40u);
  uart(1).drain();
  EXPECT_EQ(uart(1).transcript(), text);
  EXPECT_EQ(uart(1).overruns(), 0u);
  const auto& sent = uart(1).transmitted();
  EXPECT_EQ(sent[1].startNs - sent[0].startNs, 10ull * 16 * 1'000'000'000 * 8 / 1843200);
}

using SerialPortWriteDeathTest = SerialPortWrite_;

TEST_F(SerialPortWriteDeathTest, StuckTransmitterIsAHangReportedByTheBudget) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  config_.uarts[0].stuck = true;
  bootAndInitialise();
  machine().setAccessBudget(trace().size() + 100000);
  const std::string text = pattern(40);
  EXPECT_DEATH(write(text), "access budget of [0-9]+ exhausted, last access R port 0x3fd/1 = 0x0 \\(uart0\\)");
}

}  // namespace
}  // namespace serial_test
