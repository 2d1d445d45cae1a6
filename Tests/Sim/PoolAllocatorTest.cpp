// The pool behind SmmAllocatePool and FreePool: first fit, and a free merges the block
// with free neighbours on both sides, so memory freed in any order is whole again.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "CaseNames.h"
#include "sim/smm/PoolAllocator.h"

namespace {

using testing_support::PrintTo;

constexpr uint64_t kBase = 0x10000, kSize = 0x1000;
constexpr uint64_t kAlign = sim::PoolAllocator::kAlignment;

const std::map<uint64_t, uint64_t> kWhole = {{kBase, kSize}};

struct FreeOrder {
  const char* name;
  std::vector<int> order;  // indices of the three blocks a, b, c
};

class PoolCoalescing : public ::testing::TestWithParam<FreeOrder> {};

// Three neighbouring blocks and the tail; freed in every order, they leave one range.
TEST_P(PoolCoalescing, FreeingEveryBlockLeavesTheWholeRange) {
  sim::PoolAllocator pool(kBase, kSize);
  std::vector<uint64_t> blocks;
  for (uint64_t size : {1u, 40u, 16u}) blocks.push_back(*pool.allocate(size, 6));
  EXPECT_EQ(blocks, (std::vector<uint64_t>{kBase, kBase + kAlign, kBase + 4 * kAlign}));
  for (int index : GetParam().order) {
    ASSERT_TRUE(pool.free(blocks[index])) << index;
    // Never two free ranges that touch: each free merged what it could.
    uint64_t end = 0;
    for (const auto& [address, size] : pool.freeRanges()) {
      EXPECT_NE(address, end) << "ranges left unmerged at " << std::hex << address;
      end = address + size;
    }
  }
  EXPECT_EQ(pool.freeRanges(), kWhole);
  EXPECT_EQ(pool.inUse(), 0u);
  EXPECT_EQ(pool.peak(), 57u);
  // The whole range serves one request again.
  EXPECT_EQ(pool.allocate(kSize, 6), kBase);
}

INSTANTIATE_TEST_SUITE_P(Orders, PoolCoalescing,
                         ::testing::Values(FreeOrder{"Forward", {0, 1, 2}}, FreeOrder{"Backward", {2, 1, 0}},
                                           FreeOrder{"MiddleLast", {0, 2, 1}}, FreeOrder{"MiddleFirst", {1, 0, 2}},
                                           FreeOrder{"MiddleFirstThenRight", {1, 2, 0}}),
                         testing_support::CaseName());

TEST(PoolAllocator, RefusedFreesChangeNothing) {
  sim::PoolAllocator pool(kBase, kSize);
  const uint64_t a = *pool.allocate(32, 6);
  const auto before = pool.freeRanges();
  EXPECT_FALSE(pool.free(a + kAlign));  // inside the block, not its start
  EXPECT_FALSE(pool.free(kBase + kSize));
  EXPECT_EQ(pool.freeRanges(), before);
  ASSERT_TRUE(pool.free(a));
  EXPECT_TRUE(pool.wasFreed(a));
  EXPECT_FALSE(pool.free(a));  // twice
  EXPECT_EQ(pool.freeRanges(), kWhole);
  // Handed out again, the address is no longer a freed one.
  EXPECT_EQ(pool.allocate(8, 5), a);
  EXPECT_FALSE(pool.wasFreed(a));
}

TEST(PoolAllocator, RequestsPastTheRangeOrWrappingAreRefused) {
  sim::PoolAllocator pool(kBase, kSize);
  EXPECT_FALSE(pool.allocate(kSize + 1, 6));
  EXPECT_FALSE(pool.allocate(~uint64_t{0} - 3, 6));  // rounding up would wrap
  const uint64_t zero = *pool.allocate(0, 6);
  const uint64_t next = *pool.allocate(0, 6);
  EXPECT_NE(zero, next);  // a zero-byte block still has an address of its own
  EXPECT_EQ(pool.live().size(), 2u);
}

// Guarded, as a heap guard keeps it: a redzone either side of each block (the gap up to
// the alignment counts as past the end), a freed block kept out of reuse until the
// quarantine holds more than its limit, and the bytes of a live block known as written.
TEST(PoolAllocator, GuardedBlocksHaveRedzonesAQuarantineAndWrittenBytes) {
  using Kind = sim::PoolSpot::Kind;
  constexpr uint64_t kRedzone = 32, kChunk = kRedzone + 2 * kAlign + kRedzone;  // a 20-byte block's
  sim::PoolAllocator pool(kBase, kSize, {kRedzone, kChunk});
  const uint64_t a = *pool.allocate(20, 6, 5, 0x1234);
  const uint64_t b = *pool.allocate(20, 6, 6, 0x5678);
  EXPECT_EQ(a, kBase + kRedzone);
  EXPECT_EQ(b, a + kChunk) << "each block its own redzones, addresses still aligned";
  const struct {
    uint64_t address;
    Kind kind;
    uint64_t block;
  } spots[] = {
      {a - 1, Kind::Before, a},
      {a, Kind::Block, a},
      {a + 19, Kind::Block, a},
      {a + 20, Kind::After, a},
      {a + 2 * kAlign, Kind::After, a},
      {b - kRedzone, Kind::Before, b},
      {b, Kind::Block, b},
      {kBase + kSize - 1, Kind::Unallocated, 0},
  };
  for (const auto& s : spots) {
    const sim::PoolSpot spot = pool.spot(s.address);
    EXPECT_EQ(spot.kind, s.kind) << std::hex << s.address;
    if (s.block) EXPECT_EQ(spot.block->address, s.block) << std::hex << s.address;
  }
  EXPECT_EQ(pool.spot(a).block->allocatedBy, 5u);
  EXPECT_EQ(pool.spot(a).block->allocatedFrom, 0x1234u);

  // Written bytes: none of a new block, then exactly those written.
  EXPECT_FALSE(pool.written(a, 4));
  pool.markWritten(a + 1, 2);
  EXPECT_TRUE(pool.written(a + 1, 2));
  EXPECT_FALSE(pool.written(a, 2));
  EXPECT_TRUE(pool.written(a + 40, 8)) << "bytes outside live blocks count as written";

  // Freed, a stays in quarantine (its address is not handed out again) until a second
  // free passes the limit; then it is released and first fit finds it again.
  ASSERT_TRUE(pool.free(a, 7, 0x9abc));
  EXPECT_EQ(pool.spot(a + 3).kind, Kind::Freed);
  EXPECT_EQ(pool.freedBlock(a)->freedBy, 7u);
  EXPECT_FALSE(pool.free(a)) << "a quarantined block is not freed twice";
  const uint64_t c = *pool.allocate(20, 6);
  EXPECT_EQ(c, b + kChunk);
  ASSERT_TRUE(pool.free(b));
  EXPECT_EQ(pool.spot(a).kind, Kind::Unallocated) << "released from quarantine";
  EXPECT_TRUE(pool.wasFreed(a));
  EXPECT_EQ(pool.spot(b).kind, Kind::Freed);
  EXPECT_EQ(pool.allocate(20, 6), a);
  EXPECT_FALSE(pool.wasFreed(a));
  EXPECT_EQ(pool.inUse(), 40u);
}

// Page ranges come from the same range on page boundaries, a guard page either side; the
// gap a boundary leaves still serves small blocks.
TEST(PoolAllocator, PageRangesLieOnPageBoundariesBetweenGuardPages) {
  using Kind = sim::PoolSpot::Kind;
  constexpr uint64_t kPage = sim::PoolAllocator::kPageSize, kStart = 0x100000;
  sim::PoolAllocator pool(kStart, 16 * kPage, {32, 0, true});
  const uint64_t block = *pool.allocate(8, 6);
  const uint64_t range = *pool.allocatePages(2, 6);
  EXPECT_EQ(range, kStart + 2 * kPage) << "the block's page, then the guard page";
  EXPECT_EQ(pool.spot(range - 1).kind, Kind::Before);
  EXPECT_EQ(pool.spot(range - kPage).kind, Kind::Before);
  EXPECT_EQ(pool.spot(range + 2 * kPage - 1).kind, Kind::Block);
  EXPECT_EQ(pool.spot(range + 2 * kPage).kind, Kind::After);
  EXPECT_EQ(pool.spot(range + 3 * kPage).kind, Kind::Unallocated);
  EXPECT_EQ(pool.spot(range).block->pages, 2u);
  EXPECT_EQ(pool.allocate(16, 6), block + 80) << "after the first block's chunk, before the guard page";
  ASSERT_TRUE(pool.free(range));
  EXPECT_TRUE(pool.wasFreed(range));
  EXPECT_FALSE(pool.allocatePages(15, 6)) << "15 pages and two guard pages do not fit in 16";
}

}  // namespace
