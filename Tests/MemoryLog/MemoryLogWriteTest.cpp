// The memory-window log writer against the simulated path: root port, bridge, log device.
#include <Library/MemoryLogLib.h>

#include <string>

#include "LogTestSupport.h"
#include "MemoryLogInternal.h"

namespace memlog_test {
namespace {

using sim::LogDevice;

// Drives the log writer on a fresh simulated board in each test and checks the exact accesses it
// makes and the registers it leaves behind. A write first reads the APIC base and goes on only on
// the bootstrap processor, then reads the root port's bus numbers. If they are zero it programs
// the path, checks the device ID and clears the path again at the end; if the path is already set
// up, it is used and left alone. In between, the presence word and index are read, the scrambled
// bytes stored and the index written once. The last tests call the enable and disable steps
// directly.
void append(const std::string& message) { MemoryLogWrite(message.data(), message.size()); }

// Every register the set-up touches is back at its power-on 0.
void expectPathCleared(LogMachine& m) {
  sim::PciBridge& rootPort = m.log().rootPort();
  sim::PciBridge& bridge = m.log().bridge();
  // The board must have a log device, as the pointer is dereferenced here; the test without a
  // device checks root port and bridge by itself.
  sim::LogDeviceFunction& device = *m.log().function();
  // Reads are 32 bits wide even where the set-up writes 16, so the upper halves at 0x04 and 0x1C
  // must be zero as well.
  for (uint16_t offset : {0x04, 0x18, 0x1C, 0x20, 0x24}) {
    EXPECT_EQ(rootPort.reg32(offset), 0u) << "root port register 0x" << std::hex << offset;
    EXPECT_EQ(bridge.reg32(offset), 0u) << "bridge register 0x" << std::hex << offset;
  }
  for (uint16_t offset : {0x04, 0x10, 0x14, 0x18}) {
    EXPECT_EQ(device.reg32(offset), 0u) << "log device register 0x" << std::hex << offset;
  }
  EXPECT_FALSE(m.log().decodedWindowBase().has_value());
}

TEST(MemoryLogWrite, ColdPathMakesTheSetUpWritesTheLogAccessesAndTheClearingInOrder) {
  LogMachine m;
  append("Hi");

  // The device ID is read only after the set-up, because bus 2 cannot be reached before it. The
  // index moves from 0 to 2 after both bytes are stored, so it never covers a byte that has not
  // been written.
  auto expected = concat({
      {apicBaseRead(0xFEE00900), read(kRootPort + 0x18, 4, 0)},
      enableWrites(),
      {read(kDevice + 0x00, 4, 0x4C471D0F), read(kLogBase, 4, 0x474F4C4D), read(kLogBase + 4, 4, 0),
       write(kLogBase + 8, 1, scrambled('H')), write(kLogBase + 9, 1, scrambled('i')), write(kLogBase + 4, 4, 2)},
      disableWrites(),
  });
  EXPECT_EQ(described(m.trace()), described(expected));
  EXPECT_TRUE(testing_support::debugRecords().empty()) << "the log reports nothing";
}

TEST(MemoryLogWrite, TwoCallsOnAColdMachineAppendScrambledBytesAndClearThePathEachTime) {
  // The index lives in log memory, not in the path's registers, so it survives the clearing: the
  // first call leaves 10, and the second starts there and ends at 18.
  LogMachine m;
  // NUL bytes are message bytes like any other.
  const std::string first("ERROR \0x\r\n", 10);
  const std::string second = "second\r\n";

  append(first);
  expectPathCleared(m);
  append(second);
  expectPathCleared(m);

  EXPECT_EQ(m.log().writeIndex(), first.size() + second.size());
  std::vector<uint8_t> expected = scrambled(first + second);
  expected.resize(expected.size() + 4, 0);  // nothing after them
  EXPECT_EQ(m.log().data(0, uint32_t(expected.size())), expected);
  EXPECT_EQ(m.log().presenceWord(), 0x474F4C4Du) << "the presence word is never written";

  // Passes the writer's real output through the reader, so the two must agree on layout and
  // scrambling.
  memlog::DecodeResult decoded = memlog::decodeMemoryLog(m.log().areaBytes());
  ASSERT_TRUE(decoded) << decoded.error;
  EXPECT_EQ(decoded.log->text, first + second);
}

TEST(MemoryLogWrite, ApplicationProcessorMakesNoAccessBeyondTheApicBaseRead) {
  sim::PlatformConfig config;
  config.bsp = false;
  LogMachine m(config);
  append("not from here");
  // One read in the whole trace: with the bootstrap bit clear, not even the root port's bus
  // numbers are looked at.
  EXPECT_EQ(described(m.trace()), described({apicBaseRead(0xFEE00800)}));
}

TEST(MemoryLogWrite, NoDeviceClearsThePathAndTouchesNoLogMemory) {
  LogMachine m(withLog({.present = false}));
  append("lost");
  // An ID read of all ones means that nothing answered. The path was already programmed to find
  // that out, so the full clearing still has to follow.
  auto expected = concat({
      {apicBaseRead(0xFEE00900), read(kRootPort + 0x18, 4, 0)},
      enableWrites(),
      {read(kDevice + 0x00, 4, 0xFFFFFFFF)},
      disableWrites(),
  });
  EXPECT_EQ(described(m.trace()), described(expected));
  EXPECT_EQ(m.log().rootPort().reg32(0x18), 0u);
  EXPECT_EQ(m.log().bridge().reg32(0x18), 0u);
}

TEST(MemoryLogWrite, AbsentAreaIsReadOnceAndThePathIsStillCleared) {
  LogMachine m(withLog({.areaPresent = false}));
  append("lost");
  // The device answers but the presence word reads as all ones, so the write stops before the
  // index at kLogBase + 4 is read.
  auto expected = concat({
      {apicBaseRead(0xFEE00900), read(kRootPort + 0x18, 4, 0)},
      enableWrites(),
      {read(kDevice + 0x00, 4, 0x4C471D0F), read(kLogBase, 4, 0xFFFFFFFF)},
      disableWrites(),
  });
  EXPECT_EQ(described(m.trace()), described(expected));
  expectPathCleared(m);
}

TEST(MemoryLogWrite, PresetPathIsUsedAsItIsWithoutAnyConfigurationWrite) {
  LogMachine m(withLog({.writeIndex = 0x20, .pathPreset = true}));
  append("ok");

  // Nonzero bus numbers are taken as a path in use. This read is then the only configuration
  // access: the device ID is not checked either.
  EXPECT_EQ(described(m.configAccesses()), described({read(kRootPort + 0x18, 4, 0x00020100)}));
  // Data starts 8 bytes into the area, so index 0x20 puts the first byte at kLogBase + 0x28; two
  // bytes later the index is 0x22.
  EXPECT_EQ(described(m.logAccesses()),
            described({read(kLogBase, 4, 0x474F4C4D), read(kLogBase + 4, 4, 0x20),
                       write(kLogBase + 8 + 0x20, 1, scrambled('o')), write(kLogBase + 8 + 0x21, 1, scrambled('k')),
                       write(kLogBase + 4, 4, 0x22)}));
  // Firmware's path stays as it was.
  EXPECT_EQ(m.log().decodedWindowBase(), std::optional<uint64_t>(kBar));
  EXPECT_EQ(m.log().bridge().reg32(0x18), 0x00020201u);
}

struct AreaEndCase {
  const char* name;
  uint32_t index;
  size_t length;
  uint32_t stored;      // bytes that land, from the index on
  uint32_t finalIndex;  // the one write of the write index
  friend void PrintTo(const AreaEndCase& c, std::ostream* os) { *os << c.name; }
};

class MemoryLogAreaEnd : public ::testing::TestWithParam<AreaEndCase> {};

TEST_P(MemoryLogAreaEnd, StoresWhatFitsAndWritesTheIndexOnce) {
  const AreaEndCase& c = GetParam();
  LogMachine m(withLog({.writeIndex = c.index}));
  std::string message(c.length, '\0');
  // The letters cycle, so a byte stored at a neighbouring position shows up as a mismatch, which a
  // constant fill would hide.
  for (size_t i = 0; i < c.length; ++i) message[i] = char('A' + i % 26);
  MemoryLogWrite(message.data(), message.size());

  // Only accesses inside the log window are compared, so the set-up and clearing writes are left
  // out of this list.
  std::vector<sim::Access> expected = {read(kLogBase, 4, 0x474F4C4D), read(kLogBase + 4, 4, c.index)};
  for (uint32_t i = 0; i < c.stored; ++i) {
    expected.push_back(write(kLogBase + 8 + c.index + i, 1, scrambled(message[i])));
  }
  expected.push_back(write(kLogBase + 4, 4, c.finalIndex));
  EXPECT_EQ(described(m.logAccesses()), described(expected));
  EXPECT_EQ(m.log().writeIndex(), c.finalIndex);
  expectPathCleared(m);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryLogAreaEnd,
    ::testing::Values(
        AreaEndCase{"SixteenBelowTheEndWithForty", LogDevice::kDataAreaSize - 16, 40, 16, LogDevice::kDataAreaSize},
        AreaEndCase{"ExactlyAtTheEnd", LogDevice::kDataAreaSize, 5, 0, LogDevice::kDataAreaSize},
        AreaEndCase{"AboveTheEndIsLowered", LogDevice::kDataAreaSize + 0x100, 5, 0, LogDevice::kDataAreaSize},
        AreaEndCase{"LengthZeroAboveTheEndWritesTheIndexBack", LogDevice::kDataAreaSize + 0x100, 0, 0,
                    LogDevice::kDataAreaSize + 0x100},
        AreaEndCase{"LengthZeroWritesTheIndexBack", 0x10, 0, 0, 0x10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryLogWrite, NullBufferWithALengthIsRefusedBeforeAnyAccess) {
  LogMachine m;
  MemoryLogWrite(nullptr, 16);
  // The check on the pointer comes before the APIC base read, so the trace is completely empty.
  EXPECT_TRUE(m.trace().empty());
}

TEST(MemoryLogEnableDevice, NumbersThePathWithTheBusesItIsGiven) {
  LogMachine m;
  // The device bus is the given secondary bus plus one. With 5 the root port gets primary 0,
  // secondary 5, subordinate 6, and the bridge gets primary 5 with 6 for both others.
  ASSERT_EQ(MemoryLogEnableDevice(0, 5, kBar, kWindow), EFI_SUCCESS);
  EXPECT_EQ(m.log().rootPort().reg32(0x18), 0x00060500u);
  EXPECT_EQ(m.log().bridge().reg32(0x18), 0x00060605u);
  EXPECT_EQ(m.log().decodedWindowBase(), std::optional<uint64_t>(kBar));
  // A direct read at the log's address returns the presence word only while root port, bridge and
  // device all forward or decode the window.
  EXPECT_EQ(m.platform().machine().mmioRead(kLogBase, 4), 0x474F4C4Du);

  // Needs the same bus numbers as the enable call, since the configuration addresses to clear are
  // worked out from them.
  MemoryLogDisableDevice(0, 5);
  expectPathCleared(m);
}

// 0xFF + 1 has to become 0. Unwrapped, 0x100 shifted into the subordinate byte would be 0x01000000
// and land in the latency timer at bits 24 to 31.
TEST(MemoryLogEnableDevice, DeviceBusWrapsAtEightBitsAndStaysOutOfTheLatencyTimer) {
  LogMachine m;
  MemoryLogEnableDevice(0, 0xFF, kBar, kWindow);
  auto writes = m.platform().machine().trace().select([](const sim::Access& a) { return a.isWrite(); });
  // Fatal, because fixed positions are read below. They follow the order in enableWrites: 0 is the
  // root port's bus numbers, 5 the bridge's and 9 the device's first BAR.
  ASSERT_GE(writes.size(), 13u);
  EXPECT_EQ(sim::describe(writes[0]), sim::describe(write(kRootPort + 0x18, 4, 0x0000FF00)));
  EXPECT_EQ(sim::describe(writes[5]), sim::describe(write(kEcam + 0xFF00000 + 0x18, 4, 0x000000FF)));
  // The wrapped device bus is 0, so the device's registers are addressed at the very start of the
  // ECAM range.
  EXPECT_EQ(sim::describe(writes[9]), sim::describe(write(kEcam + 0x10, 4, kBar)));
}

// The clearing order is what lets every write reach its function: once the root port has
// lost its bus numbers the bridge and the device behind it can no longer be reached.
TEST(MemoryLogDisableDevice, ClearingTheRootPortBusNumbersFirstLeavesTheRestProgrammed) {
  LogMachine m;
  ASSERT_EQ(MemoryLogEnableDevice(0, 1, kBar, kWindow), EFI_SUCCESS);
  // Stands in for a wrong clearing order. The writes that follow for buses 1 and 2 are no longer
  // routed, so the values from the enable call remain.
  m.platform().machine().mmioWrite(kRootPort + 0x18, 4, 0);
  MemoryLogDisableDevice(0, 1);

  EXPECT_EQ(m.log().bridge().reg32(0x18), 0x00020201u);
  EXPECT_EQ(m.log().bridge().reg32(0x20), kWindow);
  EXPECT_EQ(m.log().function()->reg32(0x10), kBar);
  EXPECT_EQ(m.log().function()->reg32(0x04), 0x3u);
}

}  // namespace
}  // namespace memlog_test
