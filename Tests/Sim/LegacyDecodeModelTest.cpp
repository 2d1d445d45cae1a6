// The chipset and Super I/O models on their own, through the machine's buses.
#include "CaseNames.h"
#include "SerialFixture.h"

namespace serial_test {
namespace {

using testing_support::PrintTo;

// The decode ranges register in the sideband window at 0xFD000000. The test that moves the window
// uses it to show that the old place no longer answers.
constexpr uint64_t kDecodeRanges = 0xFD000000 + 0xEF2770;

using LegacyDecodeModel = SerialFixture;

TEST_F(LegacyDecodeModel, ColdMachineAnswersNothingBehindTheLpcBus) {
  // The UART is active at 0x3F8, so its silence can only come from the closed decode in front of
  // it.
  config_.superIo.ldn3Activate = 0x01;
  config_.superIo.ldn3Base = 0x3F8;
  boot();
  for (uint16_t port : {0x3F8, 0x3FD, 0x2F8, 0x4E, 0x4F}) {
    EXPECT_EQ(machine().portRead(port, 1), 0xFFu) << std::hex << port;
  }
  // One for each port in the loop, which shows that the 0xFF came from nobody and not from a
  // device holding that value.
  EXPECT_EQ(machine().accessCounts().at("none"), 5u);
  sim::DecodeState decode = platform_->lpc().decodeState();
  EXPECT_FALSE(decode.serial3F8Open || decode.serial2F8Open || decode.superIoConfigOpen);
}

struct DecodeCase {
  const char* name;
  uint32_t lpc, sidebandRanges, sidebandEnables;
  bool uart0Answers, superIoAnswers;
};

class LegacyDecodeCases : public SerialFixture, public ::testing::WithParamInterface<DecodeCase> {};

// UART 0 is active at 0x3F8 in its logical device; only the decode differs.
TEST_P(LegacyDecodeCases, SerialRangeNeedsBothPlacesSuperIoOnlyTheLpcBit) {
  config_.chipset.lpcDecode = GetParam().lpc;
  config_.chipset.sidebandDecodeRanges = GetParam().sidebandRanges;
  config_.chipset.sidebandDecodeEnables = GetParam().sidebandEnables;
  config_.superIo.ldn3Activate = 0x01;
  config_.superIo.ldn3Base = 0x3F8;
  boot();
  // The scratch register has no side effects and keeps what it is given. When the port is closed
  // the write is lost and the read gives 0xFF, which cannot be mistaken for 0x5A.
  machine().portWrite(0x3FF, 1, 0x5A);  // scratch register
  EXPECT_EQ(machine().portRead(0x3FF, 1) == 0x5A, GetParam().uart0Answers);
  // The index register reads back the last index, so this tells whether the Super I/O answers
  // without changing its configuration.
  machine().portWrite(0x4E, 1, 0x07);
  EXPECT_EQ(machine().portRead(0x4E, 1) == 0x07, GetParam().superIoAnswers);
}

INSTANTIATE_TEST_SUITE_P(Decode, LegacyDecodeCases,
                         ::testing::Values(DecodeCase{"BothOpen", 0x340B1010, 0x1010, 0x000B, true, true},
                                           DecodeCase{"LpcOnly", 0x340B1010, 0x0000, 0x0000, false, true},
                                           DecodeCase{"SidebandOnly", 0x00000000, 0x1010, 0x000B, false, false},
                                           DecodeCase{"WrongRangeSelect", 0x340B1011, 0x1011, 0x000B, false, true},
                                           DecodeCase{"ComBSlotOpensToo", 0x20020000, 0x0000, 0x0002, true, true},
                                           DecodeCase{"SuperIoPortsAlone", 0x20000000, 0x0000, 0x0000, false, true}),
                         testing_support::CaseName());

TEST_F(LegacyDecodeModel, UartAnswersOnlyAtItsLogicalDeviceBase) {
  config_.chipset.lpcDecode = 0x340B1010;
  config_.chipset.sidebandDecodeRanges = 0x1010;
  config_.chipset.sidebandDecodeEnables = 0x000B;
  boot();
  auto sioWrite = [&](uint8_t reg, uint8_t value) {
    machine().portWrite(0x4E, 1, reg);
    machine().portWrite(0x4F, 1, value);
  };
  // Seen undecoded before the move, and decoded after it: what decodes follows the writes.
  EXPECT_EQ(machine().portRead(0x2FF, 1), 0xFFu);
  sioWrite(0x07, 0x03);
  sioWrite(0x60, 0x02);
  sioWrite(0x61, 0xF8);  // logical device 3 at 0x2F8: UART 0 moves there
  EXPECT_FALSE(uart(0).base().has_value()) << "inactive";
  sioWrite(0x30, 0x01);
  EXPECT_EQ(uart(0).base(), std::optional<uint16_t>(0x2F8));
  machine().portWrite(0x2FF, 1, 0xA5);
  EXPECT_EQ(machine().portRead(0x2FF, 1), 0xA5u);
  for (uint16_t outside : {0x2F7, 0x300}) {
    EXPECT_EQ(machine().portRead(outside, 1), 0xFFu);
    EXPECT_TRUE(machine().trace().all().back().device.empty()) << std::hex << outside << ": not one of its eight";
  }
  EXPECT_EQ(machine().portRead(0x3FF, 1), 0xFFu);
  EXPECT_TRUE(machine().trace().all().back().device.empty());
  sioWrite(0x30, 0x00);
  EXPECT_EQ(machine().portRead(0x2FF, 1), 0xFFu) << "deactivated";
  EXPECT_TRUE(machine().trace().all().back().device.empty());
}

TEST_F(LegacyDecodeModel, SuperIoRegistersAndUnknownOnes) {
  // Opens the Super I/O ports and no serial range.
  config_.chipset.lpcDecode = 0x20000000;
  boot();
  auto sioRead = [&](uint8_t reg) {
    machine().portWrite(0x4E, 1, reg);
    return machine().portRead(0x4F, 1);
  };
  machine().portWrite(0x4E, 1, 0x07);
  machine().portWrite(0x4F, 1, 0x02);
  // Register 0x70 belongs to the logical device selected just before, so the 3 becomes the
  // interrupt of device 2.
  machine().portWrite(0x4E, 1, 0x70);
  machine().portWrite(0x4F, 1, 0x03);
  EXPECT_EQ(sioRead(0x70), 0x03u);
  EXPECT_EQ(platform_->superIo().irq(2), 3);
  EXPECT_EQ(sioRead(0x07), 0x02u);
  EXPECT_EQ(sioRead(0xF0), 0xFFu) << "unimplemented register";
  machine().portWrite(0x4E, 1, 0x07);
  machine().portWrite(0x4F, 1, 0x05);  // no such logical device
  EXPECT_EQ(sioRead(0x30), 0xFFu);
}

TEST_F(LegacyDecodeModel, PlatformModeByteAndSidebandBarThroughConfigurationSpace) {
  config_.chipset.platformMode = 4;
  config_.chipset.sidebandBar = 0xFE000000;
  boot();
  EXPECT_EQ(machine().mmioRead(0x800000FC, 1), 4u);
  machine().mmioWrite(0x800000FC, 1, 0);
  EXPECT_EQ(machine().mmioRead(0x800000FC, 1), 4u) << "read-only";
  // The low bits of a memory base register describe its type: the 4 marks a 64-bit one, so
  // 0xFE000000 reads as 0xFE000004.
  EXPECT_EQ(platform_->pci().read(0, 31, 1, 0x10, 4), 0xFE000004u);
  machine().mmioWrite(0xFE000000 + 0xEF2770, 4, 0x12345678);
  EXPECT_EQ(platform_->sideband().decodeRanges(), 0x12345678u);
  // The register is little-endian: 0x12345678 lies as 78 56 34 12, and the byte at offset 1 is
  // 0x56.
  EXPECT_EQ(machine().mmioRead(0xFE000000 + 0xEF2771, 1), 0x56u) << "byte lanes";
  EXPECT_EQ(machine().mmioRead(kDecodeRanges, 4), 0xFFFFFFFFu) << "nothing at the old window";
}

TEST_F(LegacyDecodeModel, LpcDecodeKeepsOnlyImplementedBits) {
  boot();
  // Writing all ones leaves exactly the bits the model keeps, the ranges in the low half and the
  // enables in the high half.
  platform_->pci().write(0, 31, 0, 0x80, 4, 0xFFFFFFFF);
  EXPECT_EQ(platform_->lpc().decodeRanges(), 0x1377);
  EXPECT_EQ(platform_->lpc().decodeEnables(), 0x3C0F);
}

}  // namespace
}  // namespace serial_test
