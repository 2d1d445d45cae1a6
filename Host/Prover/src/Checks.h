// The properties a path that returned must have (the per-access ones are checked where
// the accesses happen, in Memory.cpp and Board.cpp).
#pragma once

#include <vector>

#include "Executor.h"

namespace prove {

struct Installed {
  unsigned block;  // index into sim::kDataBlocks
  uint64_t handle, interface;
};

std::vector<Installed> installedBlocks(const State& s);
// Throws Broken for the first property the returned path breaks.
void checkReturn(Executor& ex, State& s);
// Whether the reference walk publishes exactly blocks 1..published (for a list of any
// length: by the path's walks; false where the path did not look up a block it needs).
z3::expr referencePublishes(Executor& ex, const State& s, size_t published);

}  // namespace prove
