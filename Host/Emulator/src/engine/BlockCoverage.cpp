#include "emu/engine/BlockCoverage.h"

namespace emu {

void BlockCoverage::beginCall() {
  pending_.clear();
  havePrevious_ = false;
}

// Code outside the image (the service stubs) breaks the chain: the block after a service
// returns was not reached by a branch of the image.
void BlockCoverage::block(uint64_t address, uint32_t size) {
  if (address < base_ || address - base_ >= size_) {
    havePrevious_ = false;
    return;
  }
  const auto rva = static_cast<uint32_t>(address - base_);
  pending_.push_back({{rva, size}, {previousEnd_, rva}, havePrevious_});
  havePrevious_ = true;
  previousEnd_ = rva + size;
}

// After its first run, each run of the block is reached from its own end.
void BlockCoverage::repeatBlock(uint64_t address, uint32_t size, uint64_t times) {
  if (times == 0) return;
  block(address, size);
  if (times == 1 || !havePrevious_) return;
  const auto rva = static_cast<uint32_t>(address - base_);
  pending_.push_back({{rva, size}, {rva + size, rva}, true, times - 1});
}

void BlockCoverage::endCall() {
  for (const Seen& seen : pending_) {
    blocks_[seen.block] += seen.times;
    if (seen.hasEdge) edges_[seen.edge] += seen.times;
  }
  pending_.clear();
  havePrevious_ = false;
  ++calls_;
}

}  // namespace emu
