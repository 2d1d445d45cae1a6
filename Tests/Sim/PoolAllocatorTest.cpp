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

}  // namespace
