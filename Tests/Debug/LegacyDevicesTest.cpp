// The CMOS, diagnostic-port and debugger-agent models, driven through the machine's bus
// the way the emulator drives them.
#include <gtest/gtest.h>

#include "sim/DebuggerAgent.h"
#include "sim/board/Platform.h"
#include "sim/lpc/Cmos.h"
#include "sim/lpc/DiagnosticPorts.h"

namespace {

// Each test builds its own sim::Platform, so counters and recorded events start fresh, then acts
// on its Machine as guest code would and reads back what the device models kept. CMOS access takes
// two steps: a write to 0x70 selects the byte that 0x71 then reads or writes. A four-byte write to
// 0xE8 reaches both the diagnostic-port records and the debugger agent, which tracks from it
// whether a dead loop spins.
TEST(CmosModel, IndexCarriesTheNmiBitAndDataFollowsThePreset) {
  sim::PlatformConfig config;
  config.cmos[0x7A] = 0x42;
  config.cmos[0x0E] = 0x11;
  sim::Platform platform(config);
  sim::Machine& machine = platform.machine();

  // The written value is 0xFA: bit 7 masks the NMI and the low seven bits select byte 0x7A, so the
  // read returns the preset 0x42.
  machine.portWrite(0x70, 1, 0x80 | 0x7A);
  EXPECT_TRUE(platform.cmos().nmiMasked());
  EXPECT_EQ(machine.portRead(0x71, 1), 0x42u);
  machine.portWrite(0x70, 1, 0x0E);
  EXPECT_FALSE(platform.cmos().nmiMasked());
  EXPECT_EQ(machine.portRead(0x71, 1), 0x11u);
  machine.portWrite(0x71, 1, 0x99);
  EXPECT_EQ(platform.cmos().byte(0x0E), 0x99u);
  // Only the write to 0x71 counts; the two index writes to 0x70 do not.
  EXPECT_EQ(platform.cmos().dataWrites(), 1u);
  // The index register is write-only.
  EXPECT_EQ(machine.portRead(0x70, 1), 0xFFu);
}

TEST(DiagnosticPortsModel, RecordsCodesMarkersAndDelayReads) {
  sim::Platform platform;
  sim::Machine& machine = platform.machine();
  machine.portWrite(0xCB0, 1, 0xD2);
  machine.portWrite(0xE8, 4, sim::DebuggerAgent::kDeadLoopEnter);
  EXPECT_EQ(machine.portRead(0x84, 1), sim::DiagnosticPorts::kDelayPortValue);
  EXPECT_EQ(machine.portRead(0x84, 1), sim::DiagnosticPorts::kDelayPortValue);

  const auto& diagnostics = platform.diagnostics();
  EXPECT_EQ(diagnostics.postCodeValues(), std::vector<uint8_t>{0xD2});
  // Fatal on a mismatch, because the next lines index markers()[0].
  ASSERT_EQ(diagnostics.markers().size(), 1u);
  EXPECT_EQ(diagnostics.markers()[0].width, 4u);
  EXPECT_EQ(diagnostics.markers()[0].value, 0x4C6F6F70u);
  EXPECT_EQ(diagnostics.delayReads(), 2u);
  // Strictly less: simulated time must advance between the two port writes, so timestamps give
  // their order.
  EXPECT_LT(diagnostics.postCodes()[0].timeNs, diagnostics.markers()[0].timeNs);
}

TEST(DebuggerAgentModel, OnRequestReleaseWritesOnlyWhileALoopSpins) {
  sim::Platform platform;
  sim::Machine& machine = platform.machine();
  sim::DebuggerAgent& agent = platform.debugger();
  int writes = 0;
  agent.releaseDeadLoops([&] { writes++; }, sim::DebuggerAgent::ReleaseMode::OnRequest);

  EXPECT_FALSE(agent.releaseIfSpinning());
  machine.portWrite(0xE8, 1, 0x70);  // a byte write is no marker
  EXPECT_FALSE(agent.spinning());
  machine.portWrite(0xE8, 4, sim::DebuggerAgent::kDeadLoopEnter);
  EXPECT_TRUE(agent.spinning());
  EXPECT_TRUE(agent.releaseIfSpinning());
  // A release request does not end the loop by itself. Until the exit marker arrives, each request
  // runs the callback again, hence two writes but one released loop.
  EXPECT_TRUE(agent.releaseIfSpinning());
  machine.portWrite(0xE8, 4, sim::DebuggerAgent::kDeadLoopExit);
  EXPECT_FALSE(agent.spinning());
  EXPECT_FALSE(agent.releaseIfSpinning());
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(agent.deadLoopsEntered(), 1u);
  EXPECT_EQ(agent.deadLoopsReleased(), 1u);

  // Once told to stop, the agent leaves later loops spinning.
  agent.stopReleasing();
  machine.portWrite(0xE8, 4, sim::DebuggerAgent::kDeadLoopEnter);
  EXPECT_FALSE(agent.releaseIfSpinning());
  EXPECT_EQ(writes, 2);
}

TEST(DebuggerAgentModel, ResumesBreakpointsAndRunsItsHook) {
  sim::Platform platform;
  std::vector<uint64_t> seen;
  platform.debugger().onBreakpoint([&](const sim::Breakpoint& breakpoint) { seen.push_back(breakpoint.address); });
  platform.machine().breakpoint(0x1234);
  platform.machine().breakpoint(0x5678);
  EXPECT_EQ(platform.debugger().breakpointsResumed(), 2u);
  EXPECT_EQ(seen, (std::vector<uint64_t>{0x1234, 0x5678}));
}

}  // namespace
