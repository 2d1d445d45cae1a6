// Many loads on one engine: each reports exactly what a load with an engine of its own
// reports, whatever ran on the engine before it (a hang, a fault, another board).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ShippedScenarios.h"
#include "emu/Runner.h"
#include "emu/load/SmmLoad.h"
#include "emu/report/JsonReport.h"
#include "emu/scenario/Scenario.h"

namespace {

// Everything the report shows.
std::string reportOf(emu::SmmLoad& load, const emu::Scenario& scenario) {
  load.run();
  const emu::RunFacts facts = emu::collectFacts(load, scenario, false);
  return emu::jsonReport(facts, emu::judge(scenario, facts)).dump(1);
}

TEST(EngineReuseTest, EveryScenarioAfterAnyOtherReportsAsOnAFreshEngine) {
  const std::vector<emu::Scenario> scenarios = shippedScenarios();
  ASSERT_GT(scenarios.size(), 2u);
  std::map<std::string, std::string> fresh;
  for (const auto& scenario : scenarios) {
    emu::SmmLoad load(emu::loadOptions({.imagePath = ORVALISK_IMAGE, .mapPath = ORVALISK_IMAGE_MAP}, scenario));
    fresh[scenario.name] = reportOf(load, scenario);
  }
  emu::LoadEngine engine(ORVALISK_IMAGE, ORVALISK_IMAGE_MAP);
  // Forwards, then backwards: every scenario follows two different ones.
  std::vector<const emu::Scenario*> order;
  order.reserve(2 * scenarios.size());
  for (const auto& scenario : scenarios) order.push_back(&scenario);
  for (auto it = scenarios.rbegin(); it != scenarios.rend(); ++it) order.push_back(&*it);
  for (size_t i = 0; i < order.size(); ++i) {
    emu::SmmLoad load(engine, emu::loadOptions({}, *order[i]));
    EXPECT_EQ(reportOf(load, *order[i]), fresh[order[i]->name])
        << order[i]->name << " after " << (i ? order[i - 1]->name : std::string("nothing"));
  }
}

// The guard images stop in every way a run can end badly; a second run on the same
// engine stops the same way, at the same instruction, with the same message.
TEST(EngineReuseTest, AStoppedRunLeavesNothingBehind) {
  for (const char* entry :
       {"WriteIntoCode", "WriteOutsideSmram", "OverflowStack", "TouchUnmapped", "LoopForever", "CallNull",
        "TalkToMachine", "TouchClosedWindow", "ReadUnallocatedBootMemory", "TouchUnassignedSideband"}) {
    const std::string base = std::string(GUARD_IMAGE_DIR) + "/" + entry;
    emu::Scenario scenario = emu::Scenario::typical();
    scenario.instructionBudget = 100'000;
    emu::LoadEngine engine(base + ".efi", base + ".map");
    std::vector<std::string> reports;
    for (int run = 0; run < 2; ++run) {
      emu::SmmLoad load(engine, emu::loadOptions({}, scenario));
      reports.push_back(reportOf(load, scenario));
    }
    EXPECT_EQ(reports[0], reports[1]) << entry;
  }
}

TEST(EngineReuseTest, OneLoadAtATime) {
  emu::LoadEngine engine(ORVALISK_IMAGE, ORVALISK_IMAGE_MAP);
  emu::SmmLoad first(engine, {});
  EXPECT_THROW(emu::SmmLoad(engine, {}), std::logic_error);
}

}  // namespace
