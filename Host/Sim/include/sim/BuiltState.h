// What a board part changes while it runs, held as one value beside a copy of it as the
// board was built: a reset between loads puts the copy back instead of building the board
// again. A part mixes this in with every member a run may change in State (members keep
// their names, so the part's code reads them as its own); a member added there is reset
// with the rest, and one left outside belongs to the wiring, which a reset keeps.
#pragma once

namespace sim {

template <class State>
class BuiltState : protected State {
 protected:
  BuiltState() = default;
  explicit BuiltState(const State& initial) : State(initial) {}

  void keepState() { built_ = static_cast<const State&>(*this); }
  void resetState() { static_cast<State&>(*this) = built_; }

 private:
  State built_;
};

}  // namespace sim
