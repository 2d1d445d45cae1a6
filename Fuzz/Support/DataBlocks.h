// The three data blocks the module publishes: the HOB it finds each in, the protocol it
// installs the copy under, and how many bytes the copy holds.
#pragma once

#include <array>
#include <cstddef>

#include "sim/Guid.h"

namespace fuzz {

struct DataBlock {
  sim::Guid hob;
  sim::Guid protocol;
  size_t size;
};

inline const std::array<DataBlock, 3>& dataBlocks() {
  static const std::array<DataBlock, 3> blocks = {{
      {sim::guids::dataBlock1Hob(), sim::guids::dataBlock1Protocol(), 248},
      {sim::guids::dataBlock2Hob(), sim::guids::dataBlock2Protocol(), 2},
      {sim::guids::dataBlock3Hob(), sim::guids::dataBlock3Protocol(), 10},
  }};
  return blocks;
}

}  // namespace fuzz
