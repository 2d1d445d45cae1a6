#include "sim/smm/PoolAllocator.h"

#include <algorithm>
#include <iterator>

namespace sim {
namespace {

// A zero-byte request still occupies one alignment unit, so live blocks have distinct addresses.
uint64_t blockBytes(uint64_t size) {
  const uint64_t at = std::max<uint64_t>(size, 1);
  return (at + PoolAllocator::kAlignment - 1) / PoolAllocator::kAlignment * PoolAllocator::kAlignment;
}

}  // namespace

PoolAllocator::PoolAllocator(uint64_t base, uint64_t size, PoolGuard guard) : guard_(guard) {
  guard_.redzone = (guard_.redzone + kAlignment - 1) / kAlignment * kAlignment;
  if (size) freeRanges_[base] = size;
}

std::optional<uint64_t> PoolAllocator::allocate(uint64_t size, uint32_t poolType, unsigned call, uint64_t from) {
  const uint64_t body = blockBytes(size);
  if (body < size) return std::nullopt;  // wrapped
  return place(body, kAlignment, guard_.redzone, {0, size, poolType, 0, call, from});
}

std::optional<uint64_t> PoolAllocator::allocatePages(uint64_t pages, uint32_t poolType, unsigned call, uint64_t from) {
  if (pages == 0 || pages > (~uint64_t{0} >> 13)) return std::nullopt;
  return place(pages * kPageSize, kPageSize, guard_.guardPages ? kPageSize : 0,
               {0, pages * kPageSize, poolType, pages, call, from});
}

std::optional<uint64_t> PoolAllocator::place(uint64_t body, uint64_t align, uint64_t margin, PoolBlock block) {
  const uint64_t need = body + 2 * margin;
  if (need < body) return std::nullopt;
  for (auto it = freeRanges_.begin(); it != freeRanges_.end(); ++it) {
    const auto [range, rangeSize] = *it;
    // The block's address, not the chunk's, falls on the boundary.
    const uint64_t start = (range + margin + align - 1) / align * align - margin;
    if (start - range > rangeSize || rangeSize - (start - range) < need) continue;
    freeRanges_.erase(it);
    if (start > range) freeRanges_[range] = start - range;
    if (start + need < range + rangeSize) freeRanges_[start + need] = range + rangeSize - start - need;
    block.address = start + margin;
    Chunk chunk{start, need, block, false, {}};
    if (guard_.redzone) chunk.written.assign(block.size, false);
    chunks_[start] = std::move(chunk);
    freed_.erase(block.address);
    inUse_ += block.size;
    peak_ = std::max(peak_, inUse_);
    return block.address;
  }
  return std::nullopt;
}

std::optional<PoolBlock> PoolAllocator::free(uint64_t address, unsigned call, uint64_t from) {
  Chunk* found = chunkAt(address);
  if (!found || found->freed || found->block.address != address) return std::nullopt;
  Chunk& chunk = *found;
  chunk.freed = true;
  chunk.written.clear();
  chunk.block.freedBy = call;
  chunk.block.freedFrom = from;
  inUse_ -= chunk.block.size;
  const PoolBlock block = chunk.block;
  quarantine_.push_back(chunk.start);
  quarantined_ += chunk.bytes;
  while (!quarantine_.empty() && quarantined_ > guard_.quarantine) {
    const uint64_t oldest = quarantine_.front();
    quarantine_.pop_front();
    release(oldest);
  }
  return block;
}

// The chunk goes back to the free ranges, merged with its free neighbours.
void PoolAllocator::release(uint64_t start) {
  const auto it = chunks_.find(start);
  uint64_t length = it->second.bytes;
  quarantined_ -= length;
  freed_[it->second.block.address] = it->second.block;
  if (lastChunk_.chunk == &it->second) lastChunk_.chunk = nullptr;
  chunks_.erase(it);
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
}

std::optional<PoolBlock> PoolAllocator::freedBlock(uint64_t address) const {
  if (const Chunk* chunk = chunkAt(address); chunk && chunk->freed && chunk->block.address == address) {
    return chunk->block;
  }
  const auto it = freed_.find(address);
  if (it == freed_.end()) return std::nullopt;
  return it->second;
}

std::vector<PoolBlock> PoolAllocator::live() const {
  std::vector<PoolBlock> out;
  for (const auto& [start, chunk] : chunks_) {
    if (!chunk.freed) out.push_back(chunk.block);
  }
  return out;
}

PoolAllocator::Chunk* PoolAllocator::chunkAt(uint64_t address) const {
  if (lastChunk_.chunk && address - lastChunk_.chunk->start < lastChunk_.chunk->bytes) return lastChunk_.chunk;
  auto it = chunks_.upper_bound(address);
  if (it == chunks_.begin()) return nullptr;
  --it;
  if (address - it->second.start >= it->second.bytes) return nullptr;
  lastChunk_.chunk = &it->second;
  return lastChunk_.chunk;
}

PoolSpot PoolAllocator::spot(uint64_t address) const {
  const Chunk* chunk = chunkAt(address);
  if (!chunk) return {PoolSpot::Kind::Unallocated, nullptr};
  const PoolBlock& block = chunk->block;
  if (chunk->freed) return {PoolSpot::Kind::Freed, &block};
  if (address < block.address) return {PoolSpot::Kind::Before, &block};
  if (address - block.address >= block.size) return {PoolSpot::Kind::After, &block};
  return {PoolSpot::Kind::Block, &block};
}

void PoolAllocator::markWritten(uint64_t address, uint64_t size) {
  if (!guard_.redzone || !size) return;
  if (Chunk* chunk = chunkAt(address); chunk && !chunk->freed && address >= chunk->block.address &&
                                       address + size <= chunk->block.address + chunk->block.size) {
    std::fill_n(chunk->written.begin() + static_cast<std::ptrdiff_t>(address - chunk->block.address), size, true);
    return;
  }
  auto it = chunks_.upper_bound(address);
  if (it != chunks_.begin()) --it;
  for (; it != chunks_.end() && it->second.start < address + size; ++it) {
    Chunk& chunk = it->second;
    if (chunk.freed) continue;
    const uint64_t from = std::max(address, chunk.block.address);
    const uint64_t to = std::min(address + size, chunk.block.address + chunk.block.size);
    for (uint64_t at = from; at < to; ++at) chunk.written[at - chunk.block.address] = true;
  }
}

void PoolAllocator::seal(uint64_t address, const std::string& as) {
  Chunk* chunk = chunkAt(address);
  if (!chunk || chunk->freed || address < chunk->block.address ||
      address - chunk->block.address >= std::max<uint64_t>(chunk->block.size, 1)) {
    return;
  }
  if (chunk->block.sealedAs.empty()) chunk->block.sealedAs = as;
}

bool PoolAllocator::written(uint64_t address, uint64_t size) const {
  if (!guard_.redzone) return true;
  for (uint64_t at = address; at < address + size; ++at) {
    const Chunk* chunk = chunkAt(at);
    if (!chunk || chunk->freed || at < chunk->block.address) continue;
    const uint64_t offset = at - chunk->block.address;
    if (offset < chunk->block.size && !chunk->written[offset]) return false;
  }
  return true;
}

}  // namespace sim
