/*
 * Follows dead loops by the marker values written to one port and, when an action is set, runs it
 * to let the loop end. Everything arrives through observers that capture this object, so it must
 * stay in place while the machine runs. A loop counts as ended only once the exit marker is
 * written, not when the action runs.
 */
#include "sim/DebuggerAgent.h"

namespace sim {

DebuggerAgent::DebuggerAgent(Machine& machine) : clock_(machine.clock()) {
  machine.observeWrites([this](const Access& access) { watch(access); });
  machine.observeSpins([this] { spinHint(); });
  machine.observeBreakpoints([this](const Breakpoint& breakpoint) {
    breakpointsResumed_++;
    if (breakpointHook_) breakpointHook_(breakpoint);
  });
}

void DebuggerAgent::releaseDeadLoops(ReleaseAction action, ReleaseMode mode, std::chrono::nanoseconds delay) {
  action_ = std::move(action);
  mode_ = mode;
  delayNs_ = static_cast<uint64_t>(delay.count());
}

void DebuggerAgent::stopReleasing() { action_ = nullptr; }

void DebuggerAgent::watch(const Access& access) {
  if (access.space != Space::Port || !access.isWrite() || access.address != kMarkerPort || access.width != 4) return;
  if (access.value == kDeadLoopEnter) loopEntered();
  if (access.value == kDeadLoopExit) loopEnded();
}

void DebuggerAgent::loopEntered() {
  deadLoopsEntered_++;
  spinning_ = true;
  enteredNs_ = clock_.nowNs();
}

void DebuggerAgent::loopEnded() {
  deadLoopsReleased_++;
  spinning_ = false;
}

void DebuggerAgent::spinHint() {
  // The delay is a minimum: entered at 5000 ns with a delay of 1000, the first hint at 6000 or
  // later releases, and further hints do so again until the exit marker arrives.
  if (mode_ == ReleaseMode::AtSpinHints && spinning_ && clock_.nowNs() - enteredNs_ >= delayNs_) writeRelease();
}

void DebuggerAgent::writeRelease() {
  if (!action_) return;
  action_();
  releaseWrites_++;
}

bool DebuggerAgent::releaseIfSpinning() {
  if (!spinning_) return false;
  uint64_t before = releaseWrites_;
  writeRelease();
  return releaseWrites_ != before;
}

}  // namespace sim
