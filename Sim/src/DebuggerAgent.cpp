/*
 * Watches a machine's port writes for the marker values that open and close a dead loop, and frees
 * the spinning code by running a caller-supplied action. The observer set in the constructor
 * drives spinning_; while it is true, the action runs from a background thread or when
 * releaseIfSpinning() is called. Both paths go through writeRelease(), where actionMutex_ guards
 * the action.
 */
#include "sim/DebuggerAgent.h"

namespace sim {

namespace {
// How often a host release thread repeats its write while the loop still spins.
constexpr auto kReleaseRetry = std::chrono::microseconds(50);
}  // namespace

DebuggerAgent::DebuggerAgent(Machine& machine) {
  machine.observe([this](const Access& access) { watch(access); });
  machine.observeBreakpoints([this](const Breakpoint& breakpoint) {
    breakpointsResumed_++;
    if (breakpointHook_) breakpointHook_(breakpoint);
  });
}

DebuggerAgent::~DebuggerAgent() {
  // The flag must drop before the join, or the release thread would keep looping and the join
  // would not return.
  spinning_ = false;
  joinReleaseThread();
}

void DebuggerAgent::releaseDeadLoops(ReleaseAction action, ReleaseMode mode, std::chrono::microseconds delay) {
  std::lock_guard<std::mutex> lock(actionMutex_);
  action_ = std::move(action);
  mode_ = mode;
  delay_ = delay;
}

void DebuggerAgent::stopReleasing() {
  std::lock_guard<std::mutex> lock(actionMutex_);
  action_ = nullptr;
}

void DebuggerAgent::watch(const Access& access) {
  if (access.space != Space::Port || !access.isWrite() || access.address != kMarkerPort || access.width != 4) return;
  if (access.value == kDeadLoopEnter) loopEntered();
  if (access.value == kDeadLoopExit) loopEnded();
}

void DebuggerAgent::loopEntered() {
  deadLoopsEntered_++;
  spinning_ = true;
  if (mode_ == ReleaseMode::HostThread) startReleaseThread();
}

void DebuggerAgent::loopEnded() {
  deadLoopsReleased_++;
  spinning_ = false;
  joinReleaseThread();
}

void DebuggerAgent::writeRelease() {
  std::lock_guard<std::mutex> lock(actionMutex_);
  if (!action_) return;
  action_();
  releaseWrites_++;
}

bool DebuggerAgent::releaseIfSpinning() {
  if (!spinning_) return false;
  // writeRelease() leaves the counter alone when no action is set, so a changed count means a
  // release was written.
  uint64_t before = releaseWrites_;
  writeRelease();
  return releaseWrites_ != before;
}

void DebuggerAgent::startReleaseThread() {
  // Assigning to a std::thread that is still joinable calls std::terminate, so the old one is
  // joined first.
  joinReleaseThread();
  releaser_ = std::thread([this] {
    std::this_thread::sleep_for(delay_);
    while (spinning_) {
      writeRelease();
      std::this_thread::sleep_for(kReleaseRetry);
    }
  });
}

void DebuggerAgent::joinReleaseThread() {
  if (releaser_.joinable()) releaser_.join();
}

}  // namespace sim
