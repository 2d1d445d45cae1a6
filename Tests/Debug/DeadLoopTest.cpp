// Built with asserts on and the dead loop (not the breakpoint) after an assertion report.
#include "DebugFixture.h"

#include <chrono>

namespace debug_test {
namespace {

static_assert(FixedPcdGet8(PcdDebugPropertyMask) == 0x23);

bool isDiagnostic(const sim::Access& a) {
  return a.space == sim::Space::Port &&
         (a.address == sim::DiagnosticPorts::kPostCodePort || a.address == sim::DiagnosticPorts::kMarkerPort ||
          a.address == sim::DiagnosticPorts::kDelayPort);
}

TEST_F(DebugLibTest, DeadLoopAnnouncesItselfSpinsUntilReleasedAndReturns) {
  boot(0xFFFFFFFF);
  constexpr auto kDebuggerDelay = std::chrono::milliseconds(20);
  constexpr UINTN kReleaseValue = 0x5A5A;
  platform().debugger().releaseDeadLoops([] { mDeadLoopIndex = kReleaseValue; },
                                         sim::DebuggerAgent::ReleaseMode::AtSpinHints, kDebuggerDelay);

  DebugAssert("File.c", 9, "Spin");

  EXPECT_EQ(uartText(0), "ASSERT [Orvalisk] File.c(9): Spin\r\n");
  EXPECT_TRUE(platform().machine().breakpoints().empty());

  // The exact sequence on the diagnostic ports: the assertion code, the delay reads, the
  // code again, then the two markers around the spin.
  std::vector<sim::Access> diagnostics;
  for (const auto& a : sinceBoot()) {
    if (isDiagnostic(a)) diagnostics.push_back(a);
  }
  ASSERT_EQ(diagnostics.size(), 1u + 200000u + 3u);
  EXPECT_EQ(sim::describe(diagnostics[0]), "W port 0xcb0/1 = 0xd2");
  for (size_t i = 1; i <= 200000; i++) {
    ASSERT_EQ(sim::describe(diagnostics[i]), "R port 0x84/1 = 0xff") << i;
  }
  EXPECT_EQ(platform().diagnostics().delayReads(), 200000u);
  EXPECT_EQ(sim::describe(diagnostics[200001]), "W port 0xcb0/1 = 0xd2");
  EXPECT_EQ(sim::describe(diagnostics[200002]), "W port 0xe8/4 = 0x4c6f6f70");
  EXPECT_EQ(sim::describe(diagnostics[200003]), "W port 0xe8/4 = 0x4c456e64");
  // Nothing else happened after the loop was left.
  EXPECT_EQ(sim::describe(trace().all().back()), "W port 0xe8/4 = 0x4c456e64");

  // It was the agent's write that ended the spin, at the first spin hint past its delay
  // on the virtual clock: the loop spun between the two markers until then.
  EXPECT_EQ(mDeadLoopIndex, kReleaseValue);
  const uint64_t spunNs = diagnostics[200003].timeNs - diagnostics[200002].timeNs;
  EXPECT_GE(spunNs, uint64_t(std::chrono::nanoseconds(kDebuggerDelay).count()));
  EXPECT_LT(spunNs, uint64_t(std::chrono::nanoseconds(kDebuggerDelay).count()) + 2 * sim::Machine::kPortAccessNs);
  EXPECT_EQ(platform().debugger().deadLoopsEntered(), 1u);
  EXPECT_EQ(platform().debugger().deadLoopsReleased(), 1u);
  EXPECT_GE(platform().debugger().releaseWrites(), 1u);
  EXPECT_FALSE(platform().debugger().spinning());
}

TEST_F(DebugLibTest, EachDeadLoopNeedsItsOwnRelease) {
  boot(0xFFFFFFFF);
  constexpr auto kDebuggerDelay = std::chrono::milliseconds(5);
  platform().debugger().releaseDeadLoops([] { mDeadLoopIndex = 1; }, sim::DebuggerAgent::ReleaseMode::AtSpinHints,
                                         kDebuggerDelay);
  DebugAssert("A.c", 1, "First");
  DebugAssert("B.c", 2, "Second");
  EXPECT_EQ(platform().debugger().deadLoopsEntered(), 2u);
  EXPECT_EQ(platform().debugger().deadLoopsReleased(), 2u);
  EXPECT_EQ(uartText(0), "ASSERT [Orvalisk] A.c(1): First\r\nASSERT [Orvalisk] B.c(2): Second\r\n");

  // The first release must not carry over: the second loop spins until the debugger has
  // written again, its own delay later.
  EXPECT_EQ(platform().debugger().releaseWrites(), 2u);
  std::vector<sim::Access> markers;
  for (const auto& a : sinceBoot()) {
    if (a.space == sim::Space::Port && a.isWrite() && a.address == sim::DiagnosticPorts::kMarkerPort) {
      markers.push_back(a);
    }
  }
  ASSERT_EQ(markers.size(), 4u);
  for (size_t loop = 0; loop < 2; loop++) {
    EXPECT_GE(markers[2 * loop + 1].timeNs - markers[2 * loop].timeNs,
              uint64_t(std::chrono::nanoseconds(kDebuggerDelay).count()))
        << "dead loop " << loop + 1 << " did not spin";
  }
}

}  // namespace
}  // namespace debug_test
