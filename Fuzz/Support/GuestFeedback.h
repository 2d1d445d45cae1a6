// What the image target tells libFuzzer of the driver's own code: every transition from
// one block of the image to the next, hashed into a fixed map of counters that libFuzzer
// reads beside the host code's coverage (its extra counters). ORVALISK_GUEST_FEEDBACK=0
// leaves the map untouched, for campaigns steered by the host code alone.
//
// ORVALISK_COVERAGE=FILE also records the blocks and transitions of every input and, at
// exit, writes them as an lcov tracefile (with the image's PDB beside it) and prints one
// line of guest figures on standard error: "guest coverage: E edges, B blocks, L/N lines".
// ORVALISK_GUEST_EDGES=FILE writes the distinct transitions, one "from to" pair of RVAs a line.
#pragma once

#include <string>

#include "emu/engine/BlockObserver.h"
#include "emu/image/PeImage.h"

namespace fuzz {

// The observer for every load of the image in this process (made at the first call).
emu::BlockObserver* guestFeedback(const emu::PeImage& image, const std::string& pdbPath);

}  // namespace fuzz
