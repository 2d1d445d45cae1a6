// The blocks of one image that the guest ran and the transitions between them, added up
// over every call it watched. Addresses are offsets in the image (RVAs), so the counts of
// loads at different bases, or of different processes, add up.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "emu/engine/BlockObserver.h"

namespace emu {

class BlockCoverage : public BlockObserver {
 public:
  struct Block {
    uint32_t rva = 0, size = 0;
    bool operator<(const Block& other) const { return std::pair(rva, size) < std::pair(other.rva, other.size); }
    bool operator==(const Block& other) const = default;
  };
  // From the end of one block (the byte after its last instruction) to the start of the
  // next one the guest ran in the image.
  struct Edge {
    uint32_t fromEnd = 0, to = 0;
    bool operator<(const Edge& other) const { return std::pair(fromEnd, to) < std::pair(other.fromEnd, other.to); }
    bool operator==(const Edge& other) const = default;
  };

  BlockCoverage(uint64_t imageBase, uint32_t imageSize) : base_(imageBase), size_(imageSize) {}

  void beginCall() override;
  void block(uint64_t address, uint32_t size) override;
  void repeatBlock(uint64_t address, uint32_t size, uint64_t times) override;
  void endCall() override;

  const std::map<Block, uint64_t>& blocks() const { return blocks_; }
  const std::map<Edge, uint64_t>& edges() const { return edges_; }
  uint64_t calls() const { return calls_; }

 private:
  struct Seen {
    Block block;
    Edge edge;
    bool hasEdge;
    uint64_t times = 1;
  };
  uint64_t base_;
  uint32_t size_;
  std::vector<Seen> pending_;  // the call under way, kept at its end
  bool havePrevious_ = false;
  uint32_t previousEnd_ = 0;
  std::map<Block, uint64_t> blocks_;
  std::map<Edge, uint64_t> edges_;
  uint64_t calls_ = 0;
};

}  // namespace emu
