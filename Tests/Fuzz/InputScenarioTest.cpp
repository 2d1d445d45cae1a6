// An input of the image fuzz target written out as a scenario file makes the same load:
// the scenario's run and the input's own run leave the same report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RunCommand.h"
#include "Support/ImageBudget.h"
#include "Support/LoadCase.h"
#include "Support/LoadScenario.h"
#include "emu/Runner.h"
#include "emu/report/JsonReport.h"
#include "emu/scenario/Scenario.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a reader of the report sees, less the names of the scenario and its file; and
// whether the scenario's own expectation holds.
nlohmann::json reportOf(const emu::Scenario& scenario, bool* pass = nullptr) {
  const emu::RunOutcome outcome =
      emu::runScenario({.imagePath = ORVALISK_IMAGE, .mapPath = ORVALISK_IMAGE_MAP}, scenario);
  if (pass) *pass = outcome.verdict.pass;
  nlohmann::json report = emu::jsonReport(outcome.facts, std::nullopt);
  report.erase("scenario");
  report.erase("description");
  return report;
}

TEST(InputScenario, EveryCorpusInputItCanExpressMakesTheSameLoad) {
  size_t written = 0;
  for (const auto& entry : fs::directory_iterator(IMAGE_CORPUS)) {
    SCOPED_TRACE(entry.path().filename().string());
    const fuzz::LoadCase load = fuzz::decodeLoadCase(readFile(entry.path()), true);
    if (!load.smmCore.otherConfigurationTables.empty()) continue;  // refused, below
    emu::Scenario direct;
    direct.platform = load.platform;
    direct.smmCore = load.smmCore;
    direct.instructionBudget = fuzz::imageBudget(load);
    const emu::Scenario fromText =
        emu::Scenario::fromJson(fuzz::scenarioText(load, direct.instructionBudget, "x"), "x");
    // The target asks only that a load return and leave no violation; so does the scenario,
    // and none of the corpus's inputs breaks that.
    bool pass = false;
    EXPECT_EQ(reportOf(fromText, &pass), reportOf(direct));
    EXPECT_TRUE(pass);
    ++written;
  }
  EXPECT_GT(written, 20u);
}

TEST(InputScenario, ToolWritesAScenarioTheEmulatorRunsAndRefusesWhatNoneCanSay) {
  const auto typical =
      testing_support::runCommand(std::string(INPUT_SCENARIO_EXE) + " " + IMAGE_CORPUS + "/typical-load");
  ASSERT_EQ(typical.status, 0) << typical.text;
  const emu::Scenario scenario = emu::Scenario::fromJson(typical.text, "typical");
  EXPECT_EQ(scenario.expect.outcome, "returned");
  EXPECT_TRUE(emu::runScenario({.imagePath = ORVALISK_IMAGE, .mapPath = ORVALISK_IMAGE_MAP}, scenario).verdict.pass);

  const auto decoy = testing_support::runCommand(std::string(INPUT_SCENARIO_EXE) + " " + IMAGE_CORPUS +
                                                 "/no-hob-list-entry-revision-0-decoy-table");
  EXPECT_EQ(decoy.status, 2);
  EXPECT_NE(decoy.text.find("decoy configuration table"), std::string::npos) << decoy.text;
  EXPECT_EQ(std::count(decoy.text.begin(), decoy.text.end(), '\n'), 1) << decoy.text;

  const auto missing = testing_support::runCommand(std::string(INPUT_SCENARIO_EXE) + " /nonexistent/input");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.text.find("/nonexistent/input: not a file"), std::string::npos) << missing.text;
}

}  // namespace
