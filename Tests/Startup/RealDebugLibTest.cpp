// The module exactly as the image is configured, its own debug library included, on the
// simulated board: what a load leaves on the wire.
#include "StartupFixture.h"
#include "sim/lpc/Cmos.h"
#include "sim/lpc/DiagnosticPorts.h"
#include "sim/lpc/PrintLevelMask.h"
#include "sim/lpc/Uart16550.h"

namespace startup_test {
namespace {

class RealDebugLibTest : public StartupTest {
 protected:
  std::string wire(unsigned uart) {
    platform_.uart(uart).drain();
    return platform_.uart(uart).transcript();
  }
};

TEST_F(RealDebugLibTest, TypicalLoadIsSilentOnBothConsoles) {
  ASSERT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(core().handles().size(), 2u);
  for (unsigned uart : {0u, 1u}) {
    SCOPED_TRACE(uart);
    EXPECT_EQ(wire(uart), "");
    EXPECT_EQ(platform_.uart(uart).baudRate(), 115200u);  // the constructor programmed it
  }
  EXPECT_TRUE(platform_.machine().breakpoints().empty());
  EXPECT_TRUE(core().violations().empty());
}

TEST_F(RealDebugLibTest, MissingHobIsAssertedOnBothConsolesThenTheLoadFails) {
  sim::SmmCoreConfig config;
  Blocks blocks;
  config.hobList = sim::HobBuilder().guid(uefi::guids::dataBlock1Hob(), blocks.one).end().bytes();

  ASSERT_EQ(load(std::move(config)), EFI_NOT_FOUND);

  std::string text = wire(0);
  EXPECT_EQ(wire(1), text);
  EXPECT_EQ(text.rfind("ASSERT [Orvalisk] Universal/Smm/Orvalisk/Orvalisk.cpp(", 0), 0u) << text;
  const std::string tail = "): GuidHob != ((void *) 0)\r\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  EXPECT_EQ(platform_.diagnostics().postCodeValues(), std::vector<uint8_t>{0xD2});
  EXPECT_EQ(platform_.machine().breakpoints().size(), 1u);
  EXPECT_EQ(installed().size(), 1u);
}

// With error messages let through by the CMOS mask, a failed installation shows the status
// by name, then the assertion.
TEST_F(RealDebugLibTest, FailedInstallationNamesItsStatusOnTheWire) {
  sim::setPrintLevelMask(platform_.cmos(), 0x80000000);  // DEBUG_ERROR
  sim::SmmCoreConfig config = typicalConfig();
  config.faults = {{sim::Service::SmmInstallProtocolInterface, 2, EFI_DEVICE_ERROR}};

  ASSERT_EQ(load(std::move(config)), EFI_DEVICE_ERROR);

  std::string text = wire(0);
  EXPECT_EQ(wire(1), text);
  const std::string message = "\r\nASSERT_EFI_ERROR (Status = Device Error)\r\n";
  EXPECT_EQ(text.rfind(message + "ASSERT [Orvalisk] Universal/Smm/Orvalisk/Orvalisk.cpp(", 0), 0u) << text;
  const std::string tail = "): !EFI_ERROR (Status)\r\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  EXPECT_EQ(installed().size(), 1u);
}

}  // namespace
}  // namespace startup_test
