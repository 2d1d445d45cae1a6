// The GUID-HOB walk over a list of any length, by induction over one iteration of its
// machine code. Where a path reaches the head of a loop with a live register holding the
// list's start (the cursor), one iteration is run from a generic state: the cursor at the
// start of a walked record R (any record of any list in 4 KiB), the loop's other live
// registers as the path has them, every dead register and flag free, and the stack below
// RSP scratch. Every path of that iteration must end
//   - back at the head: R neither ends the walk nor is named N; the cursor is R's start
//     plus R's length, every other live register, RSP and the memory as they were;
//   - or leaving the loop: R is named N (found), or R ends the walk (not found);
// for one block name N, with every list read inside R (the per-access check), no board
// access, no service call and no store but to the scratch stack. By induction the loop
// stops at the first record named N, or finds none: the leaves that leave the loop are the
// path's continuations, R standing for that record.
#pragma once

#include <vector>

#include "Executor.h"

namespace prove {

class WalkSummary {
 public:
  explicit WalkSummary(Executor& ex);

  // Whether the summary applies at s (a loop head, a live register at the list's start).
  bool applies(const State& s);
  // The continuations of s past the loop, once the iteration is proven; throws Broken
  // where it is not.
  std::vector<State> apply(const State& s);

  unsigned proven() const { return proven_; }

 private:
  struct Iteration {
    std::vector<State> back, out;  // leaves at the head again, and leaving the loop
  };
  Iteration iterate(State start, uint64_t head, uint64_t last);
  unsigned nameOf(const Iteration& it, unsigned record);
  uint32_t checkBack(const State& entry, const State& back, unsigned cursor, unsigned record, unsigned block,
                     uint32_t free);
  std::vector<State> leave(const State& start, Iteration& it, unsigned record, unsigned block);
  bool found(const State& out, unsigned record, unsigned block);
  void pure(const State& entry, const State& leaf);

  Executor& ex_;
  std::map<uint64_t, uint64_t> loops_;  // loop head -> its last backward jump
  unsigned proven_ = 0, fresh_ = 0;
};

}  // namespace prove
