/*
 * Takes one scenario from its settings to a verdict: it runs the load, gathers the facts and
 * judges them.
 */
#include "emu/Runner.h"

#include "emu/SmmLoad.h"
#include "emu/Vcd.h"

namespace emu {

RunOutcome runScenario(const RunSettings& settings, const Scenario& scenario) {
  LoadOptions options;
  options.imagePath = settings.imagePath;
  options.mapPath = settings.mapPath;
  options.platform = scenario.platform;
  options.smmCore = scenario.smmCore;
  options.instructionBudget = settings.budget.value_or(scenario.instructionBudget);
  SmmLoad load(options);
  load.run();
  // Captured ahead of collectFacts, which drains the UARTs and could so change the board's state.
  if (!settings.vcdPath.empty()) writeVcdFile(settings.vcdPath, captureBoard(load.platform()));
  RunFacts facts = collectFacts(load, scenario, settings.trace);
  Verdict verdict = judge(scenario, facts);
  return {std::move(facts), std::move(verdict)};
}

}  // namespace emu
