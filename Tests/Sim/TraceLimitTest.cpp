// The access trace under a limit: the most recent accesses stay in order, the older ones
// are only counted, and marks keep counting every access recorded.
#include <gtest/gtest.h>

#include "sim/Trace.h"

namespace {

sim::Access write(uint64_t value) { return {sim::Space::Port, sim::Direction::Write, 1, {}, 0x80, value, value}; }

TEST(TraceLimitTest, KeepsTheMostRecentAccessesAndCountsTheRest) {
  sim::Trace trace;
  trace.limit(8);
  for (uint64_t i = 0; i < 8; ++i) trace.record(write(i));
  const size_t mark = trace.size();
  for (uint64_t i = 8; i < 1000; ++i) trace.record(write(i));

  EXPECT_EQ(trace.size(), 1000u);
  EXPECT_LE(trace.all().capacity(), 8u);
  ASSERT_GE(trace.all().size(), 4u);
  EXPECT_EQ(trace.dropped() + trace.all().size(), 1000u);
  for (size_t i = 0; i < trace.all().size(); ++i) EXPECT_EQ(trace.all()[i].value, trace.dropped() + i);
  // A mark from before the drop gives what is left; a recent one, just the newer accesses.
  EXPECT_EQ(trace.since(mark).size(), trace.all().size());
  const auto last = trace.since(998);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0].value, 998u);
  EXPECT_TRUE(trace.since(1000).empty());

  // Limiting a full trace later drops at once; no limit keeps everything again.
  sim::Trace grown;
  for (uint64_t i = 0; i < 100; ++i) grown.record(write(i));
  grown.limit(10);
  EXPECT_LT(grown.all().size(), 10u);
  EXPECT_EQ(grown.all().back().value, 99u);
  grown.limit(0);
  for (uint64_t i = 100; i < 200; ++i) grown.record(write(i));
  EXPECT_EQ(grown.size(), 200u);
  EXPECT_EQ(grown.dropped() + grown.all().size(), 200u);
}

}  // namespace
