// A first-fit pool over one address range that knows every block it handed out, so that
// every free can be checked: a free of an address that is not a live block's start is
// refused, and a block freed twice is told apart from one never allocated.
//
// Guarded (PoolGuard), it works as a heap guard would: every block has a redzone before
// it and after it (the gap up to the alignment included), a freed block is kept out of
// reuse for a while (the quarantine) so that a use after free still lands in it, and the
// bytes of each live block that were ever written are known. spot() says where an address
// falls; whoever watches the guest's accesses judges them by it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct PoolBlock {
  uint64_t address;
  uint64_t size;  // as requested (pages times the page size for a page range)
  uint32_t poolType;
  uint64_t pages = 0;  // a page range's pages; 0 for a pool block
  // The calls that allocated and freed it: their number in the SMM core's call log
  // (1-based, 0 when unknown) and the return address the call was made with.
  unsigned allocatedBy = 0;
  uint64_t allocatedFrom = 0;
  unsigned freedBy = 0;
  uint64_t freedFrom = 0;
  // What the block became that its owner may no longer write ("the interface installed as
  // gDataBlock1ProtocolGuid"); empty while it is the owner's to write.
  std::string sealedAs;
};

struct PoolGuard {
  uint64_t redzone = 0;     // bytes before and after each block; a multiple of the alignment
  uint64_t quarantine = 0;  // bytes of freed blocks kept out of reuse, the oldest released first
  bool guardPages = false;  // an unused page before and after each page range
};

// Where an address falls in the pool.
struct PoolSpot {
  enum class Kind {
    Block,        // inside a live block's requested bytes
    Before,       // in the redzone before a live block
    After,        // past a live block's requested bytes: the alignment gap or the redzone after
    Freed,        // in a freed block still in quarantine (its redzones included)
    Unallocated,  // in no block
  };
  Kind kind;
  const PoolBlock* block;  // the block it falls in or beside (null for Unallocated), until the pool changes
};

class PoolAllocator {
 public:
  // Blocks start on this boundary and take whole multiples of it.
  static constexpr uint64_t kAlignment = 16;
  static constexpr uint64_t kPageSize = 4096;

  PoolAllocator() = default;
  PoolAllocator(uint64_t base, uint64_t size, PoolGuard guard = {});

  // nullopt when no free range holds the request. A zero-byte request still gets a block
  // of its own, so its address is unique.
  std::optional<uint64_t> allocate(uint64_t size, uint32_t poolType, unsigned call = 0, uint64_t from = 0);
  // `pages` whole pages on a page boundary, with a guard page either side when guarded; from
  // the same range as the blocks. nullopt when no free range holds them.
  std::optional<uint64_t> allocatePages(uint64_t pages, uint32_t poolType, unsigned call = 0, uint64_t from = 0);
  // The freed block or page range; nullopt when address is no live one's start (nothing
  // changes).
  std::optional<PoolBlock> free(uint64_t address, unsigned call = 0, uint64_t from = 0);
  // Freed and not handed out again since: the block as it was freed.
  std::optional<PoolBlock> freedBlock(uint64_t address) const;
  bool wasFreed(uint64_t address) const { return freedBlock(address).has_value(); }

  std::vector<PoolBlock> live() const;
  // Free ranges by address, neighbours merged: address -> size.
  const std::map<uint64_t, uint64_t>& freeRanges() const { return freeRanges_; }
  // Requested bytes live now, and the most that were ever live at once.
  uint64_t inUse() const { return inUse_; }
  uint64_t peak() const { return peak_; }

  const PoolGuard& guard() const { return guard_; }
  PoolSpot spot(uint64_t address) const;
  // The bytes of live blocks among [address, address + size) were all written since they
  // were allocated (bytes outside live blocks count as written).
  void markWritten(uint64_t address, uint64_t size);
  // The live block holding `address` is no longer its owner's to write (see sealedAs); the
  // first reason given stands.
  void seal(uint64_t address, const std::string& as);
  bool written(uint64_t address, uint64_t size) const;

 private:
  struct Chunk {
    uint64_t start, bytes;  // the block with its redzones
    PoolBlock block;
    bool freed = false;
    std::vector<bool> written;  // by byte of the block, while it is live
  };
  Chunk* chunkAt(uint64_t address) const;
  // First fit of `body` bytes on an `align` boundary with `margin` bytes either side.
  std::optional<uint64_t> place(uint64_t body, uint64_t align, uint64_t margin, PoolBlock block);
  void release(uint64_t start);

  PoolGuard guard_;
  std::map<uint64_t, uint64_t> freeRanges_;
  mutable std::map<uint64_t, Chunk> chunks_;  // live and quarantined, by start
  // The chunk the last look-up found: a copy loop touches one block byte after byte.
  // The chunk looked up last. It points into chunks_, so a copy of the pool (a search that
  // forks the SMM core) must not take it along: copied, it starts empty.
  struct ChunkCache {
    Chunk* chunk = nullptr;
    ChunkCache() = default;
    ChunkCache(const ChunkCache&) {}
    ChunkCache& operator=(const ChunkCache&) {
      chunk = nullptr;
      return *this;
    }
  };
  mutable ChunkCache lastChunk_;
  std::deque<uint64_t> quarantine_;  // starts of quarantined chunks, oldest first
  uint64_t quarantined_ = 0;
  std::map<uint64_t, PoolBlock> freed_;  // released from quarantine, by address
  uint64_t inUse_ = 0, peak_ = 0;
};

}  // namespace sim
