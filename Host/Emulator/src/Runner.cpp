#include "emu/Runner.h"

#include "emu/DebugRun.h"
#include "emu/load/SmmLoad.h"
#include "emu/report/Vcd.h"

namespace emu {

LoadOptions loadOptions(const RunSettings& settings, const Scenario& scenario) {
  LoadOptions options;
  options.imagePath = settings.imagePath;
  options.mapPath = settings.mapPath;
  options.platform = scenario.platform;
  options.smmCore = scenario.smmCore;
  options.instructionBudget = settings.budget.value_or(scenario.instructionBudget);
  options.blocks = settings.blocks;
  return options;
}

namespace {

RunOutcome finish(SmmLoad& load, const RunSettings& settings, const Scenario& scenario) {
  if (settings.gdbAddress.empty()) load.run();
  else runUnderDebugger(load, settings.gdbAddress);
  if (!settings.vcdPath.empty()) writeVcdFile(settings.vcdPath, captureBoard(load.platform()));
  RunFacts facts = collectFacts(load, scenario, settings.trace);
  Verdict verdict = judge(scenario, facts);
  return {std::move(facts), std::move(verdict)};
}

}  // namespace

RunOutcome runScenario(const RunSettings& settings, const Scenario& scenario) {
  SmmLoad load(loadOptions(settings, scenario));
  return finish(load, settings, scenario);
}

RunOutcome runScenario(LoadEngine& engine, const RunSettings& settings, const Scenario& scenario) {
  SmmLoad load(engine, loadOptions(settings, scenario));
  return finish(load, settings, scenario);
}

}  // namespace emu
