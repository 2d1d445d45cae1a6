// Which path runs next, and where paths wait to be merged. Merge points are the targets of
// backward jumps (loop heads, found as the paths take them) and every RET. A path that
// reaches one waits; when no path is left running, the waiting paths at the point with the
// least progress are merged, those with the same history (board accesses, service calls
// and outcomes, stack) into one whose registers and memory are chosen by which side's
// condition holds. Without merging, paths run one after another, depth first.
#pragma once

#include <optional>
#include <set>
#include <vector>

#include "Executor.h"

namespace prove {

class Merger {
 public:
  Merger(Executor& ex, bool enabled) : ex_(ex), enabled_(enabled) {}

  void add(State s) { running_.push_back(std::move(s)); }
  std::optional<State> next();
  bool shouldPark(const State& s);
  void park(State s) { parked_.push_back(std::move(s)); }

 private:
  bool compatible(const State& a, const State& b) const;
  State merge(State a, const State& b);

  Executor& ex_;
  bool enabled_;
  std::vector<State> running_, parked_;
};

}  // namespace prove
