// The access trace under a limit: the most recent accesses stay in order, the older ones
// are only counted, and marks keep counting every access recorded.
#include <gtest/gtest.h>

#include <string>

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

// A run of equal records (a polling loop run ahead) leaves the trace exactly as recording
// them one at a time does, whatever was there and whatever the limit.
TEST(TraceLimitTest, ARunOfRecordsKeepsWhatOneAtATimeKeeps) {
  struct Case {
    size_t limit, before;
    uint64_t times;
  };
  const Case cases[] = {{0, 0, 5}, {0, 3, 1000}, {8, 0, 3},   {8, 6, 1},     {8, 7, 2},           {8, 3, 1000},
                        {1, 0, 5}, {2, 1, 7},    {64, 40, 0}, {64, 10, 100}, {1000, 999, 250'000}};
  for (const Case& c : cases) {
    sim::Trace one, run;
    one.limit(c.limit);
    run.limit(c.limit);
    for (uint64_t i = 0; i < c.before; ++i) {
      one.record(write(i));
      run.record(write(i));
    }
    const sim::Access first = {sim::Space::Port, sim::Direction::Read, 1, {}, 0x3FD, 0x60, 5000};
    for (uint64_t i = 0; i < c.times; ++i) {
      sim::Access access = first;
      access.timeNs += i * 1000;
      one.record(access);
    }
    run.recordRepeated(first, c.times, 1000);
    const std::string what = "limit " + std::to_string(c.limit) + ", " + std::to_string(c.before) + " before, " +
                             std::to_string(c.times) + " in a run";
    EXPECT_EQ(run.size(), one.size()) << what;
    EXPECT_EQ(run.dropped(), one.dropped()) << what;
    ASSERT_EQ(run.all().size(), one.all().size()) << what;
    for (size_t i = 0; i < one.all().size(); ++i) {
      ASSERT_EQ(sim::describe(run.all()[i]) + " @" + std::to_string(run.all()[i].timeNs),
                sim::describe(one.all()[i]) + " @" + std::to_string(one.all()[i].timeNs))
          << what << ", record " << i;
    }
    // And recording goes on from there alike.
    for (uint64_t i = 0; i < 20; ++i) {
      one.record(write(i));
      run.record(write(i));
    }
    EXPECT_EQ(run.dropped(), one.dropped()) << what;
    EXPECT_EQ(run.all().size(), one.all().size()) << what;
  }
}

}  // namespace
