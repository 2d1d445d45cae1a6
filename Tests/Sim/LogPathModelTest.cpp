// The simulated path on its own: configuration routing through the two bridges by the bus
// numbers software gives them, and when the log window decodes.
#include <functional>

#include "LogTestSupport.h"
#include "sim/board/MemoryWindows.h"

namespace memlog_test {
namespace {

using sim::LogDevice;
using sim::PciBridge;
namespace pci_header = sim::pci_header;

// Reads device 0, function 0 of the bus. At offset 0 this is the vendor and device identity, and
// all ones means that nothing answered.
uint32_t configRead(sim::Platform& p, uint8_t bus, uint16_t offset) { return p.pci().read(bus, 0, 0, offset, 4); }

TEST(LogPathModel, FunctionsAnswerOnlyAtTheBusNumbersTheBridgesAreGiven) {
  sim::Platform p;
  EXPECT_EQ(configRead(p, 1, 0), 0xFFFFFFFFu) << "an unnumbered root port forwards nothing";

  // The bytes are, from the lowest, primary 0, secondary 3 and subordinate 4. The root port comes
  // first because the bridge behind it cannot be addressed before bus 3 exists.
  p.pci().write(0, 28, 4, PciBridge::kBusNumbers, 4, 0x00040300);  // secondary 3, subordinate 4
  EXPECT_EQ(configRead(p, 3, 0), 0x42521D0Fu) << "the bridge, now bus 3";
  EXPECT_EQ(configRead(p, 4, 0), 0xFFFFFFFFu) << "the bridge is not numbered yet";

  // Addressed at bus 3, its new place. Secondary and subordinate are both 4, which lies within the
  // range the root port passes on.
  p.pci().write(3, 0, 0, PciBridge::kBusNumbers, 4, 0x00040403);
  EXPECT_EQ(configRead(p, 4, 0), 0x4C471D0Fu) << "the log device, now bus 4";
  EXPECT_EQ(configRead(p, 2, 0), 0xFFFFFFFFu);
}

// A 64-bit access to the configuration window is two dword accesses at the address and 4
// past it, as the root complex splits it: the upper half of one at a function's last
// dword is the next function's first, and past the window's end it reads all ones.
TEST(LogPathModel, QwordConfigurationAccessesAreTwoDwordsAtTheirAddresses) {
  sim::Platform p;
  constexpr uint64_t kRootPort = 0x80000000 + (28u << 15) + (4u << 12);  // 0:28.4
  p.pci().write(0, 28, 4, pci_header::kCommand, 2, 0x0002);
  struct Read {
    uint64_t address, value;
  } reads[] = {
      {kRootPort, 0x0000000252501D0Full},                    // identifiers, then command and status
      {kRootPort - 4, 0x52501D0FFFFFFFFFull},                // 0:28.3 is absent; 0:28.4's identifiers
      {kRootPort + 0xFFC, 0xFFFFFFFF00000000ull},            // 0:28.5 is absent
      {0x80000000 + 0x10000000 - 4, 0xFFFFFFFFFFFFFFFFull},  // the window's last dword, then nothing
  };
  for (const auto& r : reads) EXPECT_EQ(p.machine().mmioRead(r.address, 8), r.value) << std::hex << r.address;

  p.machine().mmioWrite(kRootPort + PciBridge::kBusNumbers, 8, 0x0000F00000020100ull);
  EXPECT_EQ(p.pci().read(0, 28, 4, PciBridge::kBusNumbers, 4), 0x00020100u);
  EXPECT_EQ(p.pci().read(0, 28, 4, PciBridge::kIoBaseLimit, 2), 0xF000u);
  EXPECT_EQ(configRead(p, 1, 0), 0x42521D0Fu) << "the low half numbered the buses";
}

// The data port's four bytes are the addressed dword's: a byte or a word at 0xCFD-0xCFF
// reads and writes its own part; with the enable bit clear nothing is addressed.
TEST(LogPathModel, LegacyConfigurationPortsReachEachByteOfTheDword) {
  sim::Platform p;
  sim::Machine& m = p.machine();
  constexpr uint32_t kRootPort = 0x80000000u | 28u << 11 | 4u << 8;  // 0:28.4
  m.portWrite(0xCF8, 4, kRootPort | PciBridge::kBusNumbers);
  m.portWrite(0xCFD, 1, 0x03);
  m.portWrite(0xCFE, 2, 0x0004);
  EXPECT_EQ(p.pci().read(0, 28, 4, PciBridge::kBusNumbers, 4), 0x00040300u);
  m.portWrite(0xCF8, 4, kRootPort);
  EXPECT_EQ(m.portRead(0xCFC, 4), 0x52501D0Fu);
  EXPECT_EQ(m.portRead(0xCFE, 2), 0x5250u);
  EXPECT_EQ(m.portRead(0xCFF, 1), 0x52u);
  m.portWrite(0xCF8, 4, kRootPort & 0x7FFFFFFFu);
  EXPECT_EQ(m.portRead(0xCFC, 4), 0xFFFFFFFFu);
}

// What a bridge's registers keep of a write of all ones: in the command register I/O,
// memory, bus master, parity error response (6), SERR# (8) and interrupt disable (10);
// of the I/O base and limit bytes their address bits 15:12 (bits 7:4); of the memory
// windows bits 15:4 of each half.
TEST(LogPathModel, BridgeRegistersKeepOnlyTheirImplementedBits) {
  sim::Platform p;
  p.pci().write(0, 28, 4, PciBridge::kBusNumbers, 4, 0x00020100);
  const struct {
    uint8_t bus;
    uint16_t offset;
    unsigned width;
    uint32_t kept;
  } registers[] = {
      {0, pci_header::kCommand, 2, 0x0547},
      {1, pci_header::kCommand, 2, 0x0547},
      {0, PciBridge::kIoBaseLimit, 2, 0xF0F0},
      {0, PciBridge::kMemoryBaseLimit, 4, 0xFFF0FFF0},
      {0, PciBridge::kPrefetchableBaseLimit, 4, 0xFFF0FFF0},
  };
  for (const auto& r : registers) {
    const uint8_t device = r.bus == 0 ? 28 : 0, function = r.bus == 0 ? 4 : 0;
    p.pci().write(r.bus, device, function, r.offset, r.width, 0xFFFFFFFF);
    EXPECT_EQ(p.pci().read(r.bus, device, function, r.offset, r.width), r.kept) << std::hex << r.offset;
    p.pci().write(r.bus, device, function, r.offset, r.width, 0);
  }
}

TEST(LogPathModel, ApicBaseCarriesTheBootstrapFlag) {
  sim::PlatformConfig ap;
  ap.bsp = false;
  EXPECT_EQ(sim::Platform().machine().readMsr(0x1B), 0xFEE00900u);
  EXPECT_EQ(sim::Platform(ap).machine().readMsr(0x1B), 0xFEE00800u);
  ap.apicBase = 0xFFFFFFEE00000;
  EXPECT_EQ(sim::Platform(ap).machine().readMsr(0x1B), 0xFFFFFFEE00800u);
}

struct DecodeCase {
  const char* name;
  std::function<void(sim::Platform&)> change;  // applied to a path set up by firmware
  uint64_t address;                            // where the presence word is read
  bool decodes;
  friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

class LogWindowDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(LogWindowDecode, OnlyWhenBothBridgesForwardAndTheDeviceIsPlaced) {
  sim::PlatformConfig config;
  config.log.pathPreset = true;
  sim::Platform p(config);
  // The change is made on a path that already works, so a case that stops decoding does so because
  // of this one step.
  GetParam().change(p);
  uint64_t word = p.machine().mmioRead(GetParam().address, 4);
  EXPECT_EQ(word, GetParam().decodes ? 0x474F4C4Du : 0xFFFFFFFFu);
}

void setConfig(sim::Platform& p, uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width,
               uint32_t value) {
  p.pci().write(bus, device, function, offset, width, value);
}

// Preset bus numbers put the root port on bus 0, the bridge on bus 1 and the log device on bus 2.
// Writing 1 to the command register at 0x04 keeps I/O decoding and clears the memory bit. The
// register at 0x20 is the memory window and 0x24 the prefetchable one, with the base in the low
// half and the limit in the high half. 0x0000FFF0 puts the base above the limit, which closes that
// window and leaves the prefetchable one to forward.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogWindowDecode,
    ::testing::Values(
        DecodeCase{"PresetPath", [](sim::Platform&) {}, kLogBase, true},
        DecodeCase{"RootPortMemoryOff", [](sim::Platform& p) { setConfig(p, 0, 28, 4, 0x04, 2, 0x1); }, kLogBase,
                   false},
        DecodeCase{"BridgeMemoryOff", [](sim::Platform& p) { setConfig(p, 1, 0, 0, 0x04, 2, 0x1); }, kLogBase, false},
        DecodeCase{"DeviceMemoryOff", [](sim::Platform& p) { setConfig(p, 2, 0, 0, 0x04, 4, 0x1); }, kLogBase, false},
        DecodeCase{"RootPortWindowsElsewhere",
                   [](sim::Platform& p) {
                     // Both windows become 0xA0000000 to 0xA0FFFFFF. Moving only one would leave
                     // the other to forward the area.
                     setConfig(p, 0, 28, 4, 0x20, 4, 0xA0F0A000);
                     setConfig(p, 0, 28, 4, 0x24, 4, 0xA0F0A000);
                   },
                   kLogBase, false},
        DecodeCase{"BridgePrefetchableWindowAloneIsEnough",
                   [](sim::Platform& p) { setConfig(p, 1, 0, 0, 0x20, 4, 0x0000FFF0); }, kLogBase, true},
        DecodeCase{"BridgeWindowEndsBelowTheArea",
                   [](sim::Platform& p) {
                     // 0x91B09100 means 0x91000000 to 0x91BFFFFF, since a limit covers its whole
                     // last megabyte.
                     setConfig(p, 1, 0, 0, 0x20, 4, 0x91B09100);
                     setConfig(p, 1, 0, 0, 0x24, 4, 0x91B09100);
                   },
                   kLogBase, false},
        DecodeCase{"BarZeroPlacesNothing", [](sim::Platform& p) { setConfig(p, 2, 0, 0, 0x10, 4, 0); }, kLogBase,
                   false},
        DecodeCase{"BarMovedWithinTheWindows",
                   [](sim::Platform& p) {
                     // The windows grow to 0x91000000 to 0x92FFFFFF before the device moves to
                     // 0x92000000. The area lies 0xC00000 into the device's window, hence the
                     // address 0x92C00000.
                     setConfig(p, 0, 28, 4, 0x20, 4, 0x92F09100);
                     setConfig(p, 1, 0, 0, 0x20, 4, 0x92F09100);
                     setConfig(p, 2, 0, 0, 0x10, 4, 0x92000000);
                   },
                   0x92C00000, true},
        DecodeCase{"NothingAtTheOldPlaceOnceMoved",
                   [](sim::Platform& p) {
                     // The same move as above, read at the old address. The bridges still forward
                     // it, so the all ones show that the device itself has left.
                     setConfig(p, 0, 28, 4, 0x20, 4, 0x92F09100);
                     setConfig(p, 1, 0, 0, 0x20, 4, 0x92F09100);
                     setConfig(p, 2, 0, 0, 0x10, 4, 0x92000000);
                   },
                   kLogBase, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Firmware left the path set up but nothing answers behind the bridge: the bridges still
// claim what their windows forward, and the access ends in a master abort (all ones, the
// write dropped) instead of going nowhere.
TEST(LogPathModel, ForwardedAccessWithNoDeviceBehindTheBridgesEndsInAllOnes) {
  sim::PlatformConfig config;
  config.log.pathPreset = true;
  config.log.present = false;
  sim::Platform p(config);
  p.machine().mmioWrite(kLogBase + 4, 4, 0x12345678);
  EXPECT_EQ(p.machine().mmioRead(kLogBase + 4, 4), 0xFFFFFFFFu);
  EXPECT_EQ(p.machine().trace().all().back().device.name(), "log-device");
  // The page an access falls in is what the guest gets mapped, whatever its first byte.
  for (const uint64_t address : {kLogBase, kLogBase + 0x123, kLogBase + 0xFFF}) {
    const auto window = sim::decodedWindowAt(p, address);
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->base, kLogBase);
    EXPECT_EQ(window->size, 0x1000u);
  }

  setConfig(p, 0, 28, 4, 0x04, 2, 0x1);  // the root port stops forwarding memory
  p.machine().mmioRead(kLogBase, 4);
  EXPECT_EQ(p.machine().trace().all().back().device.name(), "");
  EXPECT_FALSE(sim::decodedWindowAt(p, kLogBase).has_value());
}

TEST(LogPathModel, DumpOfTheAreaHoldsPresenceWordIndexAndData) {
  sim::PlatformConfig config;
  config.log.pathPreset = true;
  config.log.writeIndex = 3;
  sim::Platform p(config);
  p.machine().mmioWrite(kLogBase + 8, 1, 0xAB);

  std::vector<uint8_t> dump = p.logDevice().areaBytes();
  ASSERT_EQ(dump.size(), LogDevice::kAreaSize);
  // Both words are little-endian: 0x474F4C4D lies as 4D 4C 4F 47 and the index 3 as 03 00 00 00.
  // The log data begins at offset 8, where the 0xAB was written.
  EXPECT_EQ(std::vector<uint8_t>(dump.begin(), dump.begin() + 9),
            (std::vector<uint8_t>{0x4D, 0x4C, 0x4F, 0x47, 0x03, 0x00, 0x00, 0x00, 0xAB}));
  EXPECT_EQ(p.logDevice().areaBytes(11).size(), 11u);
  // Writes past the area's end are dropped; the window's last 8 bytes hold nothing.
  p.machine().mmioWrite(kBar + LogDevice::kWindowSize - 8, 4, 0x12345678);
  // Zero and not all ones: the address is inside the window, so the device answers, but no storage
  // stands behind it.
  EXPECT_EQ(p.machine().mmioRead(kBar + LogDevice::kWindowSize - 8, 4), 0u);
}

}  // namespace
}  // namespace memlog_test
