// A first-fit pool over one address range that knows every block it handed out, so that
// every free can be checked: a free of an address that is not a live block's start is
// refused, and a block freed twice is told apart from one never allocated.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace sim {

struct PoolBlock {
  uint64_t address;
  uint64_t size;  // as requested
  uint32_t poolType;
};

class PoolAllocator {
 public:
  // Blocks start on this boundary and take whole multiples of it.
  static constexpr uint64_t kAlignment = 16;

  PoolAllocator() = default;
  PoolAllocator(uint64_t base, uint64_t size);

  // nullopt when no free range holds the request. A zero-byte request still gets a block
  // of its own, so its address is unique.
  std::optional<uint64_t> allocate(uint64_t size, uint32_t poolType);
  // The freed block; nullopt when address is no live block's start (nothing changes).
  std::optional<PoolBlock> free(uint64_t address);
  // Freed and not handed out again since.
  bool wasFreed(uint64_t address) const { return freed_.count(address) != 0; }

  std::vector<PoolBlock> live() const;
  // Free ranges by address, neighbours merged: address -> size.
  const std::map<uint64_t, uint64_t>& freeRanges() const { return freeRanges_; }
  // Requested bytes live now, and the most that were ever live at once.
  uint64_t inUse() const { return inUse_; }
  uint64_t peak() const { return peak_; }

 private:
  std::map<uint64_t, uint64_t> freeRanges_;
  std::map<uint64_t, PoolBlock> live_;
  std::set<uint64_t> freed_;
  uint64_t inUse_ = 0, peak_ = 0;
};

}  // namespace sim
