// A debugger attached to the machine. It resumes every breakpoint (the machine records
// an INT3 and returns, which is the resume; the agent counts them and runs an optional
// hook), and, when asked, releases the assertion dead loop the way a person at a
// debugger would: it watches port 0xE8 for the "pooL" marker, then writes a non-zero
// value into the loop's spin index until the "dnEL" marker shows the loop has ended.
//
// The write itself is a release action given to the agent, because only the driver of
// the run knows where the index lives: on the host a write to the host address of the
// module's variable, in the emulator a write of guest memory. The loop clears the index
// after announcing itself, so a single early write would be lost; the agent therefore
// repeats the write for as long as the loop is spinning.
//
// Everything happens on the machine's virtual clock: the loop's spin hint (PAUSE) is
// where time passes while it spins, and the agent writes at the first hint once its delay
// has passed. No thread and no wall-clock wait: a run releases at the same virtual time
// every time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "sim/BuiltState.h"
#include "sim/Machine.h"

namespace sim {

enum class DeadLoopRelease {
  // The agent writes only when its driver calls releaseIfSpinning() (the emulator, from
  // a hook that runs while the guest spins).
  OnRequest,
  // The agent writes at the loop's spin hints, once `delay` of virtual time has passed
  // since the loop began (host tests, where the spin hint reaches the machine).
  AtSpinHints,
};

// What the agent has been asked and has seen, beside the machine it watches.
struct DebuggerAgentState {
  std::function<void()> action_;
  DeadLoopRelease mode_ = DeadLoopRelease::OnRequest;
  uint64_t delayNs_ = 0;
  uint64_t enteredNs_ = 0;
  std::function<void(const Breakpoint&)> breakpointHook_;
  bool spinning_ = false;
  uint64_t releaseWrites_ = 0;
  uint64_t breakpointsResumed_ = 0;
  uint64_t deadLoopsEntered_ = 0;
  uint64_t deadLoopsReleased_ = 0;
};

class DebuggerAgent : private BuiltState<DebuggerAgentState> {
 public:
  static constexpr uint16_t kMarkerPort = 0xE8;
  static constexpr uint32_t kDeadLoopEnter = 0x4C6F6F70;  // "pooL" in memory order
  static constexpr uint32_t kDeadLoopExit = 0x4C456E64;   // "dnEL" in memory order

  using ReleaseAction = std::function<void()>;
  using BreakpointHook = std::function<void(const Breakpoint&)>;

  using ReleaseMode = DeadLoopRelease;

  explicit DebuggerAgent(Machine& machine);
  DebuggerAgent(const DebuggerAgent&) = delete;
  DebuggerAgent& operator=(const DebuggerAgent&) = delete;

  // Breakpoints the agent has seen and resumed, and a hook run at each.
  uint64_t breakpointsResumed() const { return breakpointsResumed_; }
  void onBreakpoint(BreakpointHook hook) { breakpointHook_ = std::move(hook); }

  // Asks the agent to release dead loops with this action; `delay` is the virtual time
  // the agent lets pass before its first write (a debugger is not instant).
  void releaseDeadLoops(ReleaseAction action, ReleaseMode mode,
                        std::chrono::nanoseconds delay = std::chrono::nanoseconds(0));
  // Leaves later dead loops spinning.
  void stopReleasing();

  bool spinning() const { return spinning_; }
  // OnRequest mode: writes once if a dead loop is spinning; returns whether it wrote.
  bool releaseIfSpinning();

  uint64_t deadLoopsEntered() const { return deadLoopsEntered_; }
  uint64_t deadLoopsReleased() const { return deadLoopsReleased_; }
  // Release writes made so far (across all loops).
  uint64_t releaseWrites() const { return releaseWrites_; }

  // As the board built it: nothing asked, nothing seen.
  void keepAsBuilt() { keepState(); }
  void resetToBuilt() { resetState(); }

 private:
  void watch(const Access& access);
  void loopEntered();
  void loopEnded();
  void spinHint();
  void writeRelease();

  const Clock& clock_;
};

}  // namespace sim
