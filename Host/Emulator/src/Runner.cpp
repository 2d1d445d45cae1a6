#include "emu/Runner.h"

#include <memory>
#include <vector>

#include "emu/DebugRun.h"
#include "emu/base/OutputFile.h"
#include "emu/base/Text.h"
#include "emu/load/SmmLoad.h"
#include "emu/report/LoadInvariants.h"
#include "emu/report/Vcd.h"
#include "sim/pci/LogDevice.h"

namespace emu {

LoadOptions loadOptions(const RunSettings& settings, const Scenario& scenario) {
  LoadOptions options;
  options.imagePath = settings.imagePath;
  options.mapPath = settings.mapPath;
  options.pdbPath = settings.pdbPath;
  options.accessSites = settings.trace;
  options.platform = scenario.platform;
  options.smmCore = scenario.smmCore;
  // A budget given in the run settings wins over the scenario's own.
  options.instructionBudget = settings.budget.value_or(scenario.instructionBudget);
  options.blocks = settings.blocks;
  return options;
}

namespace {

// The whole log area as the device's memory holds it (scrambled), for orvalisk-memlog.
void writeLogDump(const std::string& path, const sim::LogDevice& log) {
  const std::vector<uint8_t> area = log.areaBytes();
  writeOutputFile(path, "--dump-log", [&](std::ostream& out) {
    out.write(reinterpret_cast<const char*>(area.data()), static_cast<std::streamsize>(area.size()));
  });
}

// A stop at the RIP the client wrote is the client's jump, not the module's (a null
// pointer it called, say).
void blameWrittenRip(const DebuggerChanges& changes, Stop& stop) {
  if (changes.writtenRip && stop.address == *changes.writtenRip &&
      (stop.kind == StopKind::UnmappedAccess || stop.kind == StopKind::FetchProtected)) {
    stop.message = "execution at " + hex(stop.address) + ", where the debugger set RIP";
  }
}

// A run the debugger changed is not the module's run: the verdict says so first and
// cannot pass.
void markChangedByDebugger(const DebuggerChanges& changes, Verdict& verdict) {
  std::string what;
  for (const std::string& change : changes.listed) what += (what.empty() ? "" : "; ") + change;
  if (changes.count > changes.listed.size()) {
    what += "; and " + std::to_string(changes.count - changes.listed.size()) + " more";
  }
  verdict.pass = false;
  verdict.failures.insert(verdict.failures.begin(), "changed by the debugger: " + what);
}

RunOutcome finish(SmmLoad& load, const RunSettings& settings, const Scenario& scenario) {
  DebuggerChanges changes;
  if (settings.gdbAddress.empty())
    load.run();
  else
    changes = runUnderDebugger(load, settings.gdbAddress, {settings.pdbSourceRoot, settings.sourceRoot});
  if (!settings.vcdPath.empty()) writeVcdFile(settings.vcdPath, captureBoard(load.platform()));
  if (!settings.dumpLogPath.empty()) writeLogDump(settings.dumpLogPath, load.platform().logDevice());
  RunFacts facts = collectFacts(load, scenario, settings.trace);
  blameWrittenRip(changes, facts.stop);
  Verdict verdict = judge(scenario, facts);
  if (changes.count > 0) markChangedByDebugger(changes, verdict);
  return {std::move(facts), std::move(verdict), brokenLoadInvariants(load), changes.count > 0};
}

}  // namespace

RunOutcome runScenario(const RunSettings& settings, const Scenario& scenario) {
  if (settings.lastOfProcess) {
    // Never destroyed, and reachable to the end, so a leak check does not count it.
    static auto* const left = new std::vector<std::unique_ptr<SmmLoad>>;
    left->push_back(std::make_unique<SmmLoad>(loadOptions(settings, scenario)));
    return finish(*left->back(), settings, scenario);
  }
  SmmLoad load(loadOptions(settings, scenario));
  return finish(load, settings, scenario);
}

RunOutcome runScenario(LoadEngine& engine, const RunSettings& settings, const Scenario& scenario) {
  SmmLoad load(engine, loadOptions(settings, scenario));
  return finish(load, settings, scenario);
}

}  // namespace emu
