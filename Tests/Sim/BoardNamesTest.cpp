// The names accesses are counted under come from the devices themselves, so the list a
// scenario checks its expect.accesses against is the board's own.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/board/Platform.h"

namespace {

TEST(BoardNames, EveryCountedNameIsOneTheBoardLists) {
  sim::Platform platform;
  sim::Machine& machine = platform.machine();
  machine.portWrite(0x80, 1, 0);    // nobody decodes the port: counted as undecoded
  machine.readMsr(0x1B);            // the processor
  machine.portWrite(0xCB0, 1, 1);   // the diagnostic ports
  machine.mmioRead(0x80000000, 4);  // the configuration window
  machine.portRead(0x71, 1);        // CMOS
  const auto& names = sim::Platform::deviceNames();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const auto& [name, count] : machine.accessCounts()) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  for (const char* name :
       {"none", "cpu", "diagnostics", "pci-config", "cmos", "uart0", "uart1", "superio", "sideband", "log-device"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  EXPECT_EQ(machine.accessCounts().at("none"), 1u);
  EXPECT_EQ(machine.accessCounts().at("cpu"), 1u);
}

}  // namespace
