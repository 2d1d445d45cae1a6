// orvalisk-emu: loads the driver image the way the SMM core does and runs it on the
// simulated board, then reports what it did.
#include "cli/CommandLine.h"

#include <filesystem>
#include <iostream>
#include <string>

#include "emu/FaultMatrix.h"
#include "emu/base/LoadError.h"
#include "emu/base/Number.h"
#include "emu/load/PeImage.h"
#include "emu/report/JsonReport.h"
#include "emu/report/TextReport.h"
#include "emu/Runner.h"
#include "emu/scenario/Scenario.h"
#include "emu/Suite.h"
#include "emu/load/SymbolMap.h"

namespace {

constexpr char kProgram[] = "orvalisk-emu";
constexpr int kExitFail = 1;  // a scenario's outcome differs from its expectation

struct Arguments {
  emu::RunSettings run;
  std::string scenario, scenarioDir = ORVALISK_DEFAULT_SCENARIO_DIR, budget;
  bool all = false, json = false, helpScenario = false, faultMatrix = false;
};

void describe(cli::Command& app, Arguments& args) {
  app.description(
      "Loads the image as the SMM core would (header checks, relocation to an SMRAM base),\n"
      "runs _ModuleEntryPoint on the emulated board and prints a report. With no scenario it\n"
      "runs the typical load (scenarios/typical-load.json).");
  // The last --image given wins, so a wrapper script's default can be overridden.
  app.option("--image", args.run.imagePath, "the driver image (PE32+)").typeName("FILE").lastWins();
  app.option("--map", args.run.mapPath, "its linker map, for symbols (default: beside the image)").typeName("FILE");
  const cli::Option scenario =
      app.option("--scenario", args.scenario, "run one scenario file and judge it against its expectation").typeName("FILE");
  cli::Option all = app.flag("--all", args.all, "run every shipped scenario, one PASS/FAIL line each, then \"N passed, M failed\"");
  all.excludes(scenario);
  app.option("--scenarios", args.scenarioDir, "where --all and the typical load look (default: the shipped set)")
      .typeName("DIR");
  app.flag("--json", args.json, "the report (or the --all verdicts) as JSON");
  const cli::Option trace = app.flag("--trace", args.run.trace, "add the full access trace (ports, MMIO, MSRs) to the report");
  const cli::Option vcd =
      app.option("--vcd", args.run.vcdPath,
                 "write both UART transmit lines and the diagnostic ports as a Value Change Dump (1 ns timescale, virtual time)")
          .typeName("FILE")
          .excludes(all);
  const cli::Option gdb =
      app.option("--gdb", args.run.gdbAddress,
                 "serve a GDB remote client (lldb-15, gdb) on [HOST:]PORT (host 127.0.0.1 unless given; port 0 "
                 "picks one), stopped before the entry point's first instruction until it connects")
          .typeName("[HOST:]PORT")
          .excludes(all);
  app.option("--budget", args.budget,
             "instruction budget, at most " + std::to_string(emu::kMaxInstructionBudget) +
                 " (a run that exceeds it is reported as a hang)")
      .typeName("N");
  app.flag("--fault-matrix", args.faultMatrix,
           "fail every service call the scenario's clean run makes, in turn, with each status its service may "
           "return and with a warning: one row per run")
      .excludes(all)
      .excludes(vcd)
      .excludes(trace)
      .excludes(gdb);
  app.flag("--help-scenario", args.helpScenario, "every key a scenario file may hold");
  app.footer("Exit status: 0 ran (and passed, for a scenario), 1 a scenario failed, 2 an error.");
}

void complete(Arguments& args) {
  if (!args.budget.empty()) {
    const auto budget = emu::parseUnsigned(args.budget);
    if (!budget || *budget == 0) throw emu::LoadError("--budget: \"" + args.budget + "\" is not a positive number");
    if (*budget > emu::kMaxInstructionBudget) {
      throw emu::LoadError("--budget: " + args.budget + " is over the cap of " + std::to_string(emu::kMaxInstructionBudget) +
                           " instructions");
    }
    args.run.budget = budget;
  }
  if (args.run.imagePath.empty()) throw emu::LoadError("--image is required (see --help)");
  if (args.run.mapPath.empty()) {
    const auto map = std::filesystem::path(args.run.imagePath).replace_extension(".map");
    if (std::filesystem::exists(map)) args.run.mapPath = map.string();
  }
}

using emu::jsonText;

int runAll(const Arguments& args) {
  const std::vector<std::string> files = emu::scenarioFiles(args.scenarioDir);
  emu::SuiteTextSink text(std::cout);
  emu::SuiteJsonSink json(std::cout);
  emu::SuiteSinks sinks;
  sinks.add(args.json ? static_cast<emu::SuiteSink&>(json) : text);
  const emu::SuiteSummary summary = emu::runSuite(args.run, files, sinks);
  return summary.failed == 0 ? 0 : kExitFail;
}

// The scenario given, or the typical load.
emu::Scenario chosenScenario(const Arguments& args) {
  if (!args.scenario.empty()) return emu::Scenario::fromFile(args.scenario);
  const auto typical = std::filesystem::path(args.scenarioDir) / "typical-load.json";
  return std::filesystem::exists(typical) ? emu::Scenario::fromFile(typical.string()) : emu::Scenario::typical();
}

int runFaultMatrix(const Arguments& args) {
  const emu::FaultMatrix matrix = emu::runFaultMatrix(args.run, chosenScenario(args));
  if (args.json) std::cout << jsonText(emu::faultMatrixJson(matrix)) << "\n";
  else std::cout << emu::faultMatrixText(matrix);
  return 0;
}

int runOne(const Arguments& args) {
  const emu::Scenario scenario = chosenScenario(args);
  const emu::RunOutcome outcome = emu::runScenario(args.run, scenario);
  if (args.json) std::cout << jsonText(emu::jsonReport(outcome.facts, outcome.verdict)) << "\n";
  else std::cout << emu::textReport(outcome.facts, outcome.verdict);
  return outcome.verdict.pass ? 0 : kExitFail;
}

}  // namespace

int main(int argc, char** argv) {
  cli::Command app{kProgram, ""};
  Arguments args;
  describe(app, args);
  if (auto exit = app.parse(argc, argv)) return *exit;
  try {
    if (args.helpScenario) {
      std::cout << emu::scenarioFileHelp();
      return 0;
    }
    complete(args);
    if (args.faultMatrix) return runFaultMatrix(args);
    return args.all ? runAll(args) : runOne(args);
  } catch (const emu::LoadError& error) {
    cli::error(kProgram, error.what());
  } catch (const std::exception& error) {
    cli::error(kProgram, std::string("internal error: ") + error.what());
  }
  return cli::kExitUsage;
}
