// The three data blocks the module publishes: the HOB it finds each in, the protocol it
// installs the copy under, and how many bytes the copy holds (the module's own facts).
#pragma once

#include <array>

#include "sim/ModuleFacts.h"

namespace fuzz {

using DataBlock = sim::DataBlock;

inline const std::array<DataBlock, 3>& dataBlocks() { return sim::kDataBlocks; }

}  // namespace fuzz
