#include <Library/PlatformHookLib.h>

#include "PlatformHookLibInternal.h"
#include "SerialFixture.h"

#include <map>
#include <optional>
#include <utility>
#include "CaseNames.h"

namespace serial_test {
namespace {

using testing_support::PrintTo;

constexpr uint64_t kWindow = 0xFD000000;
constexpr uint64_t kDecodeRanges = kWindow + 0xEF2770;
constexpr uint64_t kDecodeEnables = kWindow + 0xEF2774;

// Each pair puts a register index on 0x4E and its value on 0x4F. A block selects a device through
// 0x07, sets base high (0x60), base low (0x61) and IRQ (0x70), and activates it last through 0x30.
// Device 3 gets 0x03 and 0xF8, so 0x3F8 with IRQ 4; device 2 gets 0x2F8 with IRQ 3. That makes ten
// pairs, or 20 port writes.
std::vector<Expected> superIoTable() {
  return {portW(0x4E, 0x07), portW(0x4F, 0x03), portW(0x4E, 0x60), portW(0x4F, 0x03), portW(0x4E, 0x61),
          portW(0x4F, 0xF8), portW(0x4E, 0x70), portW(0x4F, 0x04), portW(0x4E, 0x30), portW(0x4F, 0x01),
          portW(0x4E, 0x07), portW(0x4F, 0x02), portW(0x4E, 0x60), portW(0x4F, 0x02), portW(0x4E, 0x61),
          portW(0x4F, 0xF8), portW(0x4E, 0x70), portW(0x4F, 0x03), portW(0x4E, 0x30), portW(0x4F, 0x01)};
}

// Drops the activate reads on 0x4F, so callers can list the probe without the values it read back.
std::vector<sim::Access> superIoWrites(const sim::Trace& trace) { return writesOnly(trace.ports(0x4E, 0x4F)); }

using PlatformHook = SerialFixture;

// The order is the contract: the decode must be open before the Super I/O is reached.
TEST_F(PlatformHook, ColdMachineGetsTheWholeSequenceInOrder) {
  boot();
  EXPECT_EQ(PlatformHookSerialPortInitialize(), RETURN_SUCCESS);

  std::vector<Expected> expected = {portW(0xCF8, 0x8000F910, 4), portR(0xCFC, kWindow | 0x4, 4),  // 64-bit memory BAR
                                    mmioR(kDecodeRanges, 0),     mmioW(kDecodeRanges, 0x1010),
                                    mmioR(kDecodeEnables, 0),    mmioW(kDecodeEnables, 0x000B),
                                    portW(0xCF8, 0x8000F880, 4), portW(0xCFC, 0x340B1010, 4),
                                    portW(0x4E, 0x07),           portW(0x4F, 0x03),
                                    portW(0x4E, 0x30),           portR(0x4F, 0x00),
                                    portW(0x4E, 0x07),           portW(0x4F, 0x02),
                                    portW(0x4E, 0x30),           portR(0x4F, 0x00)};
  for (const auto& pair : superIoTable()) expected.push_back(pair);
  EXPECT_TRUE(sameAccesses(trace().all(), expected));
  for (const auto& access : trace().all()) EXPECT_FALSE(access.device.empty()) << sim::describe(access);

  // What that leaves on the board.
  sim::DecodeState decode = platform_->lpc().decodeState();
  EXPECT_EQ(decode.lpcRanges, 0x1010);
  EXPECT_EQ(decode.lpcEnables, 0x340B);
  EXPECT_TRUE(decode.serial3F8Open && decode.serial2F8Open && decode.superIoConfigOpen);
  sim::SuperIo& superIo = platform_->superIo();
  EXPECT_TRUE(superIo.active(3));
  EXPECT_EQ(superIo.base(3), 0x3F8);
  EXPECT_EQ(superIo.irq(3), 4);
  EXPECT_TRUE(superIo.active(2));
  EXPECT_EQ(superIo.base(2), 0x2F8);
  EXPECT_EQ(superIo.irq(2), 3);
  EXPECT_EQ(uart(0).base(), std::optional<uint16_t>(0x3F8));
  EXPECT_EQ(uart(1).base(), std::optional<uint16_t>(0x2F8));
}

// bar0Read is the raw BAR value the hook must see. The unassigned BAR reads 0x4, not 0, because
// the 64-bit type bits remain, so the address has to be judged without its flag bits.
struct NoWindowCase {
  const char* name;
  sim::SidebandBridgeState state;
  uint32_t bar0Read;
};

class PlatformHookWithoutWindow : public SerialFixture, public ::testing::WithParamInterface<NoWindowCase> {};

// With 0:31.1 hidden (all ones) or its BAR unassigned (0) there is no window: base +
// offset would be ordinary memory. Both read-modify-writes are skipped and nothing
// else in the sequence moves.
TEST_P(PlatformHookWithoutWindow, SkipsTheSidebandWritesAndKeepsTheRest) {
  config_.chipset.sidebandBridge = GetParam().state;
  boot();
  EXPECT_EQ(PlatformHookSerialPortInitialize(), RETURN_SUCCESS);

  std::vector<Expected> expected = {portW(0xCF8, 0x8000F910, 4), portR(0xCFC, GetParam().bar0Read, 4),
                                    portW(0xCF8, 0x8000F880, 4), portW(0xCFC, 0x340B1010, 4),
                                    portW(0x4E, 0x07),           portW(0x4F, 0x03),
                                    portW(0x4E, 0x30),           portR(0x4F, 0x00),
                                    portW(0x4E, 0x07),           portW(0x4F, 0x02),
                                    portW(0x4E, 0x30),           portR(0x4F, 0x00)};
  for (const auto& pair : superIoTable()) expected.push_back(pair);
  EXPECT_TRUE(sameAccesses(trace().all(), expected));
  EXPECT_TRUE(trace().select([](const sim::Access& a) { return a.space == sim::Space::Mmio; }).empty());
  EXPECT_EQ(platform_->sideband().decodeRanges(), 0u);
  EXPECT_EQ(platform_->sideband().decodeEnables(), 0u);
  EXPECT_EQ(platform_->lpc().decodeState().lpcEnables, 0x340B);
  EXPECT_TRUE(platform_->superIo().active(3) && platform_->superIo().active(2));
}

INSTANTIATE_TEST_SUITE_P(States, PlatformHookWithoutWindow,
                         ::testing::Values(NoWindowCase{"Hidden", sim::SidebandBridgeState::Hidden, 0xFFFFFFFF},
                                           NoWindowCase{"Unassigned", sim::SidebandBridgeState::Unassigned, 0x4}),
                         testing_support::CaseName());

// What each serial logical device must end up with, read from the table as the Super I/O
// would take it: the UART bases the chipset decode opens, the legacy IRQs, and the
// activate bit written only once base and IRQ are in place.
TEST_F(PlatformHook, TableProgramsBothSerialDevicesBeforeActivatingThem) {
  struct Programmed {
    std::optional<uint8_t> baseHigh, baseLow, irq, activate;
    bool configuredBeforeActivate = false;
  };
  std::map<uint8_t, Programmed> devices;
  std::optional<uint8_t> selected;
  for (size_t i = 0; i < ARRAY_SIZE(mSuperIoSerialTable); ++i) {
    const auto [reg, value] = std::pair(mSuperIoSerialTable[i].Register, mSuperIoSerialTable[i].Value);
    if (reg == 0x07) {
      selected = value;
      continue;
    }
    if (!selected) {
      ADD_FAILURE() << "pair " << i << " writes register " << int(reg) << " before selecting a device";
      continue;
    }
    Programmed& d = devices[*selected];
    switch (reg) {
      case 0x60:
        d.baseHigh = value;
        break;
      case 0x61:
        d.baseLow = value;
        break;
      case 0x70:
        d.irq = value;
        break;
      case 0x30:
        d.activate = value;
        d.configuredBeforeActivate = d.baseHigh && d.baseLow && d.irq;
        break;
      default:
        ADD_FAILURE() << "pair " << i << " writes register " << int(reg);
    }
  }
  struct Want {
    uint8_t device;
    uint16_t base;
    uint8_t irq;
  };
  for (const Want& want : {Want{3, 0x3F8, 4}, Want{2, 0x2F8, 3}}) {
    SCOPED_TRACE("logical device " + std::to_string(want.device));
    const Programmed& d = devices[want.device];
    EXPECT_EQ(d.baseHigh, uint8_t(want.base >> 8));
    EXPECT_EQ(d.baseLow, uint8_t(want.base));
    EXPECT_EQ(d.irq, want.irq);
    EXPECT_EQ(d.activate, uint8_t{0x01});
    EXPECT_TRUE(d.configuredBeforeActivate);
  }
  EXPECT_EQ(devices.size(), 2u);
}

struct SidebandCase {
  const char* name;
  uint32_t rangesBefore, enablesBefore;
  uint32_t rangesAfter, enablesAfter;
};

class SidebandReadModifyWrite : public SerialFixture, public ::testing::WithParamInterface<SidebandCase> {};

// The all-ones case shows which bits are forced to zero: 0 to 2, 5, 6, 8 and 9 in the ranges, and
// bit 2 in the enables. The other case shows which are set: 0x7 becomes 0x1010, and 0x2000 becomes
// 0x200B with its own bit kept.
TEST_P(SidebandReadModifyWrite, OwnsOnlyItsFields) {
  config_.chipset.sidebandDecodeRanges = GetParam().rangesBefore;
  config_.chipset.sidebandDecodeEnables = GetParam().enablesBefore;
  boot();
  PlatformHookSerialPortInitialize();
  EXPECT_EQ(platform_->sideband().decodeRanges(), GetParam().rangesAfter);
  EXPECT_EQ(platform_->sideband().decodeEnables(), GetParam().enablesAfter);
}

INSTANTIATE_TEST_SUITE_P(Registers, SidebandReadModifyWrite,
                         ::testing::Values(SidebandCase{"AllOnes", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFC98, 0xFFFFFFFB},
                                           SidebandCase{"LowBitsAndSioEnable", 0x00000007, 0x00002000, 0x00001010,
                                                        0x0000200B}),
                         testing_support::CaseName());

// ldn3 and ldn2 are what the activate registers hold before the hook runs. 0x03 and 0xFF have bit
// 0 set and still count as inactive, so the whole byte must be compared, not just that bit.
struct ActivateCase {
  const char* name;
  uint8_t ldn3, ldn2;
  bool tableWritten;
};

class SuperIoActivateTest : public SerialFixture, public ::testing::WithParamInterface<ActivateCase> {};

// Only exactly 0x01 means earlier firmware owns the Super I/O; the decode is opened
// either way.
TEST_P(SuperIoActivateTest, TableOnlyWhenNeitherDeviceIsActive) {
  config_.superIo.ldn3Activate = GetParam().ldn3;
  config_.superIo.ldn2Activate = GetParam().ldn2;
  boot();
  EXPECT_EQ(PlatformHookSerialPortInitialize(), RETURN_SUCCESS);

  EXPECT_EQ(platform_->lpc().decodeEnables(), 0x340B);
  // Both devices are probed even when the first is already active, so these six writes appear in
  // each case.
  std::vector<Expected> expected = {portW(0x4E, 0x07), portW(0x4F, 0x03), portW(0x4E, 0x30),
                                    portW(0x4E, 0x07), portW(0x4F, 0x02), portW(0x4E, 0x30)};
  if (GetParam().tableWritten) {
    for (const auto& pair : superIoTable()) expected.push_back(pair);
  }
  EXPECT_TRUE(sameAccesses(superIoWrites(trace()), expected));
  // Device 2 comes last in the probe and in the table, so it stays selected on either path.
  EXPECT_EQ(platform_->superIo().selectedLogicalDevice(), 2);
}

INSTANTIATE_TEST_SUITE_P(Values, SuperIoActivateTest,
                         ::testing::Values(ActivateCase{"Ldn3Active", 0x01, 0x00, false},
                                           ActivateCase{"Ldn2AloneActive", 0x00, 0x01, false},
                                           ActivateCase{"BothRead03", 0x03, 0x03, true},
                                           ActivateCase{"BothReadFF", 0xFF, 0xFF, true},
                                           ActivateCase{"Cold", 0x00, 0x00, true}),
                         testing_support::CaseName());

// The absent chip reads 0xFF, which is not 0x01, so the table is written although nothing takes
// it. The hook has no failure path for this: it returns success and the UART never gets a base.
TEST_F(PlatformHook, NoSuperIoStillWritesTheTableAndSucceeds) {
  config_.superIo.present = false;
  boot();
  EXPECT_EQ(PlatformHookSerialPortInitialize(), RETURN_SUCCESS);
  auto reads = trace().select([](const sim::Access& a) { return a.isRead() && a.address == 0x4F; });
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].value, 0xFFu);
  // Three probe writes for each of two devices, then the 20 of the table.
  EXPECT_EQ(superIoWrites(trace()).size(), 6u + 20u);
  EXPECT_FALSE(uart(0).base().has_value());
}

TEST_F(PlatformHook, SecondRunRewritesTheDecodeButNotTheTable) {
  boot();
  PlatformHookSerialPortInitialize();
  size_t mark = trace().size();
  EXPECT_EQ(PlatformHookSerialPortInitialize(), RETURN_SUCCESS);
  auto again = trace().since(mark);
  auto lpcWrite = std::count_if(again.begin(), again.end(), [](const sim::Access& a) {
    return a.isWrite() && a.address == 0xCFC && a.value == 0x340B1010;
  });
  EXPECT_EQ(lpcWrite, 1);
  auto sioWrites = std::count_if(again.begin(), again.end(), [](const sim::Access& a) {
    return a.isWrite() && (a.address == 0x4E || a.address == 0x4F);
  });
  EXPECT_EQ(sioWrites, 6);
}

}  // namespace
}  // namespace serial_test
