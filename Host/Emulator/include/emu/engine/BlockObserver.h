// What watches the blocks the guest runs (coverage, fuzz feedback), told of each block
// once per time it runs. A call made again from the start (a failing run counted by block
// is run again instruction by instruction) begins again: what a call reported before a
// beginCall() without an endCall() in between is to be dropped.
#pragma once

#include <cstdint>

namespace emu {

class BlockObserver {
 public:
  virtual ~BlockObserver() = default;
  virtual void beginCall() = 0;
  virtual void block(uint64_t address, uint32_t size) = 0;
  // The same block run `times` more times in a row (a polling loop run ahead).
  virtual void repeatBlock(uint64_t address, uint32_t size, uint64_t times) {
    for (uint64_t i = 0; i < times; ++i) block(address, size);
  }
  virtual void endCall() = 0;
};

}  // namespace emu
