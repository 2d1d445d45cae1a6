// A load on the last load's board, put back as built, reports byte for byte what a load
// on a board built for it reports (the whole report, every record of its trace with the
// instruction that made it, and the log window's bytes), whatever the run before it did to
// the board: for every shipped scenario and for seeded mixtures of board settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ShippedScenarios.h"
#include "emu/Runner.h"
#include "emu/load/SmmLoad.h"
#include "emu/report/JsonReport.h"
#include "emu/scenario/Scenario.h"
#include "sim/pci/LogDevice.h"

namespace {

struct Seen {
  std::string report;
  std::string trace;  // every record with the instruction that made it
  std::vector<uint8_t> logArea;
};

// The report, and its trace as the records it is written from (naming each record's place
// from the image's symbols is the engine's part, the same on any board).
Seen seen(emu::SmmLoad& load, const emu::Scenario& scenario) {
  const emu::RunFacts facts = emu::collectFacts(load, scenario, false);
  std::string trace;
  const sim::Trace& records = load.platform().machine().trace();
  trace += std::to_string(records.size()) + " recorded, " + std::to_string(records.dropped()) + " dropped\n";
  for (size_t i = 0; i < records.all().size(); ++i) {
    const sim::Access& a = records.all()[i];
    trace += describe(a) + " " + std::string(a.device.name()) + " " + std::to_string(a.timeNs) + " " +
             std::to_string(i < load.accessSites().size() ? load.accessSites()[i] : 0) + "\n";
  }
  return {emu::jsonReport(facts, emu::judge(scenario, facts)).dump(1), std::move(trace),
          load.platform().logDevice().areaBytes()};
}

emu::LoadOptions tracedOptions(const emu::Scenario& scenario) {
  return emu::loadOptions({.imagePath = ORVALISK_IMAGE, .mapPath = ORVALISK_IMAGE_MAP, .trace = true}, scenario);
}

// The scenario on a board of its own, then on a shared engine after a run that left the
// same board in another state (stopped a third of the way in).
void expectResetBoardReportsAsANewOne(const emu::Scenario& scenario) {
  emu::SmmLoad alone(tracedOptions(scenario));
  alone.run();
  const Seen fresh = seen(alone, scenario);

  emu::LoadEngine engine(ORVALISK_IMAGE, ORVALISK_IMAGE_MAP);
  emu::Scenario before = scenario;
  before.instructionBudget = 1 + scenario.instructionBudget / 3;
  const sim::Platform* used = nullptr;
  {
    emu::SmmLoad load(engine, tracedOptions(before));
    load.run();
    used = &load.platform();
  }
  emu::SmmLoad load(engine, tracedOptions(scenario));
  load.run();
  EXPECT_EQ(&load.platform(), used) << scenario.name << ": the board was built again, not reset";
  const Seen again = seen(load, scenario);
  EXPECT_EQ(again.report, fresh.report) << scenario.name;
  EXPECT_EQ(again.trace, fresh.trace) << scenario.name;
  EXPECT_TRUE(again.logArea == fresh.logArea) << scenario.name << ": the log window's bytes";
}

// Each traced at every instruction: the runs that would hang for millions stop sooner.
TEST(BoardReuseTest, EveryShippedScenarioOnAResetBoard) {
  std::vector<emu::Scenario> scenarios = shippedScenarios();
  ASSERT_GT(scenarios.size(), 2u);
  for (emu::Scenario& scenario : scenarios) {
    scenario.instructionBudget = std::min<uint64_t>(scenario.instructionBudget, 120'000);
    expectResetBoardReportsAsANewOne(scenario);
  }
}

TEST(BoardReuseTest, SeededBoardsOnAResetBoard) {
  std::mt19937 random(7);
  for (int i = 0; i < 8; ++i) {
    emu::Scenario scenario = emu::Scenario::typical();
    scenario.name = "seeded board " + std::to_string(i);
    scenario.instructionBudget = 120'000;
    sim::PlatformConfig& c = scenario.platform;
    c.cmos[CMOS_PRINT_LEVEL_MASK_OFFSET] = uint8_t(random());
    c.bsp = random() % 4 != 0;
    c.chipset.sidebandBridge = static_cast<sim::SidebandBridgeState>(random() % 3);
    c.chipset.lpcDecode = random() % 2 ? 0 : uint32_t(random());
    c.superIo.ldn3Activate = uint8_t(random() % 2);
    c.superIo.ldn3Base = random() % 2 ? 0x3F8 : 0x2E8;
    for (auto& uart : c.uarts) {
      uart.present = random() % 4 != 0;
      uart.preInitialized = random() % 2 == 0;
      uart.slowdown = 1 + random() % 3;
      uart.fifoIdBits = random() % 2 ? 0xC0 : 0x00;
      uart.extendedFifoDepth = random() % 2 ? 64 : 0;
    }
    c.log.present = random() % 4 != 0;
    c.log.areaPresent = random() % 4 != 0;
    c.log.pathPreset = random() % 2 == 0;
    c.log.writeIndex = random() % 64;
    expectResetBoardReportsAsANewOne(scenario);
  }
}

}  // namespace
