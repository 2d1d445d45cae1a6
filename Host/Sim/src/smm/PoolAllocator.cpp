/*
 * Hands out blocks first-fit from an address-ordered map of free ranges, and tracks live blocks
 * and freed addresses beside it. Bookkeeping stays outside the managed memory, so nothing here
 * touches the blocks' contents.
 */
#include "sim/smm/PoolAllocator.h"

#include <algorithm>

namespace sim {
namespace {

// A zero-byte request still occupies one alignment unit, so live blocks have distinct addresses.
uint64_t blockBytes(uint64_t size) {
  const uint64_t at = std::max<uint64_t>(size, 1);
  return (at + PoolAllocator::kAlignment - 1) / PoolAllocator::kAlignment * PoolAllocator::kAlignment;
}

}  // namespace

PoolAllocator::PoolAllocator(uint64_t base, uint64_t size) {
  if (size) freeRanges_[base] = size;
}

std::optional<uint64_t> PoolAllocator::allocate(uint64_t size, uint32_t poolType) {
  const uint64_t need = blockBytes(size);
  // Rounding a size close to 2^64 wraps to a small number, which would otherwise look easy to
  // satisfy.
  if (need < size) return std::nullopt;  // wrapped
  for (auto it = freeRanges_.begin(); it != freeRanges_.end(); ++it) {
    const auto [address, rangeSize] = *it;
    if (rangeSize < need) continue;
    freeRanges_.erase(it);
    if (rangeSize > need) freeRanges_[address + need] = rangeSize - need;
    live_[address] = {address, size, poolType};
    freed_.erase(address);
    // Counts requested bytes, not rounded ones; free() subtracts the same figure.
    inUse_ += size;
    peak_ = std::max(peak_, inUse_);
    return address;
  }
  return std::nullopt;
}

std::optional<PoolBlock> PoolAllocator::free(uint64_t address) {
  const auto it = live_.find(address);
  if (it == live_.end()) return std::nullopt;
  const PoolBlock block = it->second;
  live_.erase(it);
  freed_.insert(address);
  inUse_ -= block.size;

  uint64_t start = address, length = blockBytes(block.size);
  // Merging with both neighbours keeps free ranges from ever touching, so one large request can
  // reuse several small freed blocks.
  if (auto next = freeRanges_.find(start + length); next != freeRanges_.end()) {
    length += next->second;
    freeRanges_.erase(next);
  }
  if (auto after = freeRanges_.lower_bound(start); after != freeRanges_.begin()) {
    auto before = std::prev(after);
    if (before->first + before->second == start) {
      start = before->first;
      length += before->second;
      freeRanges_.erase(before);
    }
  }
  freeRanges_[start] = length;
  return block;
}

std::vector<PoolBlock> PoolAllocator::live() const {
  std::vector<PoolBlock> out;
  for (const auto& [address, block] : live_) out.push_back(block);
  return out;
}

}  // namespace sim
