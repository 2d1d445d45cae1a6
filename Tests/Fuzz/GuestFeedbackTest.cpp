// The image target's guest edges (the counters libFuzzer reads) come out the same whether
// a polling loop's turns are run or run ahead: a repeated block is the same edge taken as
// many times, up to the counters' limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Support/GuestFeedback.h"
#include "emu/Runner.h"
#include "emu/load/SmmLoad.h"
#include "emu/scenario/Scenario.h"

extern "C" uint8_t orvaliskGuestEdges[];

namespace {

constexpr size_t kEdgeSlots = 1 << 14;  // as GuestFeedback.cpp has them

std::vector<uint8_t> edgesOf(emu::LoadEngine& engine, const emu::Scenario& scenario, bool ahead, uint64_t& runAhead) {
  emu::LoadOptions options = emu::loadOptions({}, scenario);
  options.platform.uarts[0].slowdown = 3;  // long waits: some edges pass the counters' limit
  options.pollsAhead = ahead;
  options.blocks = fuzz::guestFeedback(engine.image(), "");
  std::memset(orvaliskGuestEdges, 0, kEdgeSlots);
  const uint64_t before = engine.guestWork().blocksRunAhead;
  emu::SmmLoad load(engine, options);
  load.run();
  runAhead = engine.guestWork().blocksRunAhead - before;
  return {orvaliskGuestEdges, orvaliskGuestEdges + kEdgeSlots};
}

TEST(GuestFeedbackTest, LoopsRunAheadCountTheEdgesTheirTurnsTake) {
  emu::LoadEngine engine(ORVALISK_IMAGE, ORVALISK_IMAGE_MAP);
  const emu::Scenario scenario = emu::Scenario::fromFile(ORVALISK_SCENARIO_DIR "/missing-hob-1.json");
  uint64_t aheadRuns = 0, turnRuns = 0;
  const std::vector<uint8_t> ahead = edgesOf(engine, scenario, true, aheadRuns);
  const std::vector<uint8_t> turns = edgesOf(engine, scenario, false, turnRuns);
  EXPECT_GT(aheadRuns, 0u);
  EXPECT_EQ(turnRuns, 0u);
  EXPECT_EQ(ahead, turns);
  EXPECT_NE(std::count(turns.begin(), turns.end(), 0xFF), 0) << "a poll loop's edge reaches the limit";
  EXPECT_GT(std::count_if(turns.begin(), turns.end(), [](uint8_t c) { return c != 0; }), 10);
}

// Below the counters' limit: a block run ahead N times is the edge into it once and its
// own back edge N - 1 times, as N runs one after another are.
TEST(GuestFeedbackTest, ARepeatedBlockCountsAsItsRunsOneByOne) {
  emu::LoadEngine engine(ORVALISK_IMAGE, ORVALISK_IMAGE_MAP);
  emu::BlockObserver* feedback = fuzz::guestFeedback(engine.image(), "");
  const uint64_t before = emu::layout::kImageBase + 0x1000, loop = emu::layout::kImageBase + 0x1124;
  for (const uint64_t times : {1, 2, 7, 100, 254, 400}) {
    std::memset(orvaliskGuestEdges, 0, kEdgeSlots);
    feedback->beginCall();
    feedback->block(before, 0x20);
    for (uint64_t i = 0; i < times; ++i) feedback->block(loop, 8);
    feedback->block(before, 0x20);
    feedback->endCall();
    const std::vector<uint8_t> oneByOne(orvaliskGuestEdges, orvaliskGuestEdges + kEdgeSlots);
    std::memset(orvaliskGuestEdges, 0, kEdgeSlots);
    feedback->beginCall();
    feedback->block(before, 0x20);
    feedback->repeatBlock(loop, 8, times);
    feedback->block(before, 0x20);
    feedback->endCall();
    EXPECT_EQ(std::vector<uint8_t>(orvaliskGuestEdges, orvaliskGuestEdges + kEdgeSlots), oneByOne) << times << " runs";
  }
}

}  // namespace
