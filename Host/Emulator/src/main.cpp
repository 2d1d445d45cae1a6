// orvalisk-emu: loads the driver image the way the SMM core does and runs it on the
// simulated board, then reports what it did.
#include "cli/CommandLine.h"
#include "files/OutputFile.h"

#include <cctype>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "emu/FaultMatrix.h"
#include "emu/JUnit.h"
#include "emu/Runner.h"
#include "emu/Suite.h"
#include "emu/base/LoadError.h"
#include "emu/base/Number.h"
#include "emu/base/OutputFile.h"
#include "emu/image/PeImage.h"
#include "emu/image/SymbolMap.h"
#include "emu/load/SmmLoad.h"
#include "emu/report/JsonReport.h"
#include "emu/report/Lcov.h"
#include "emu/report/TextReport.h"
#include "emu/scenario/Scenario.h"
#include "pdb/SourceLines.h"
#include "prove/Prove.h"
#include "sim/ModuleFacts.h"
#include "text/Printable.h"

namespace {

constexpr char kProgram[] = "orvalisk-emu";
constexpr int kExitFail = 1;     // a scenario's outcome differs from its expectation
constexpr int kExitChanged = 3;  // a --gdb client wrote memory or registers: not the module's own run

struct Arguments {
  emu::RunSettings run;
  std::string scenario, scenarioDir = ORVALISK_DEFAULT_SCENARIO_DIR, budget, junitPath;
  std::string coveragePath, sourceRoot = ORVALISK_SOURCE_ROOT;
  bool all = false, json = false, helpScenario = false, faultMatrix = false, allCalls = false;
  uint16_t depth = 1;
  bool prove = false;
  std::string records = "1";
  std::string services = "ok", counterexamplePath, symbolic;
  unsigned lsrPolls = 2;
  // Every option that names a file the run writes, with its value: checked in one place.
  std::vector<std::pair<cli::Option, const std::string*>> outputs;
};

// The image's build identity, for --version (nothing when there is no image to read).
std::string imageIdentity(const std::string& path) {
  if (path.empty()) return "";
  try {
    const auto id = emu::PeImage::fromFile(path).buildId();
    if (!id) return "image " + path + ": no CodeView record";
    return fmt::format("image {}: PDB {} age {}, linked {:#x}", path, id->pdbGuid, id->pdbAge, id->timeDateStamp);
  } catch (const emu::LoadError& error) {
    return "image " + text::printable(path) + ": " + error.what();
  }
}

void describe(cli::Command& app, Arguments& args) {
  app.description(
      "Loads the image as the SMM core would (header checks, relocation to an SMRAM base),\n"
      "runs _ModuleEntryPoint on the emulated board and prints a report. With no scenario it\n"
      "runs the typical load (scenarios/typical-load.json).");
  // The last --image given wins, so a wrapper script's default can be overridden.
  app.option("--image", args.run.imagePath, "the driver image (PE32+)").typeName("FILE").lastWins();
  app.option("--map", args.run.mapPath, "its linker map, for symbols (default: beside the image)").typeName("FILE");
  app.option("--pdb", args.run.pdbPath,
             "its PDB, for source lines with their inlined calls wherever a place is named (default: beside the "
             "image; without one, places are named from the map)")
      .typeName("FILE");
  const cli::Option scenario =
      app.option("--scenario", args.scenario, "run one scenario file and judge it against its expectation")
          .typeName("FILE");
  cli::Option all =
      app.flag("--all", args.all, "run every shipped scenario, one PASS/FAIL line each, then \"N passed, M failed\"");
  all.excludes(scenario);
  app.option("--scenarios", args.scenarioDir, "where --all and the typical load look (default: the shipped set)")
      .typeName("DIR");
  app.flag("--json", args.json, "the report (or the --all verdicts) as JSON");
  const cli::Option trace = app.flag("--trace", args.run.trace,
                                     "add the full access trace (ports, MMIO, MSRs) to the report, with the service "
                                     "calls among the accesses");
  app.flag("--calls", args.allCalls,
           "show every service call of the report's call log with its table slot, its arguments decoded and its "
           "caller's source line (by default the log is a line a call, the first 24)");
  const cli::Option vcd = app.option("--vcd", args.run.vcdPath,
                                     "write both UART transmit lines and the diagnostic ports as a Value Change Dump "
                                     "(1 ns timescale, virtual time)")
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
  const cli::Option dumpLog =
      app.option("--dump-log", args.run.dumpLogPath,
                 "write the log window's area (presence word, write index, scrambled data) for orvalisk-memlog")
          .typeName("FILE")
          .excludes(all);
  const cli::Option matrix =
      app.flag("--fault-matrix", args.faultMatrix,
               "fail every service call the scenario's clean run makes, in turn, with each status its service may "
               "return and with a warning: one row per run, judged by the load invariants")
          .excludes(all)
          .excludes(vcd)
          .excludes(dumpLog)
          .excludes(trace)
          .excludes(gdb);
  app.option("--depth", args.depth, "with --fault-matrix: 2 also fails every pair of calls (default 1)")
      .typeName("N")
      .range(1, emu::kMaxFaultDepth);
  const cli::Option junit = app.option("--junit", args.junitPath,
                                       "with --all: also write the verdicts as JUnit XML, one testcase per scenario")
                                .typeName("FILE")
                                .excludes(matrix);
  app.flag("--prove", args.prove,
           "explore every path from the entry point over every HOB list of at most --records records and every "
           "--services outcome, checking each (docs/proof.md); prints what was proven, or the first "
           "counterexample")
      .excludes(all)
      .excludes(scenario)
      .excludes(matrix)
      .excludes(gdb);
  app.option("--records", args.records,
             "with --prove: records in the symbolic HOB list, 1 to 16 (default 1), or any (every list in 4 KiB, "
             "the GUID-HOB walk by a summary proven over one iteration)")
      .typeName("N|any");
  app.option("--services", args.services,
             "with --prove: ok (every call served), classes (each call served, failed, or failed with a stale "
             "pointer), symbolic (each call served with success or any warning, or, one call per path, failed with "
             "any named error)")
      .typeName("ok|classes|symbolic");
  app.option("--symbolic", args.symbolic,
             "with --prove: device answers left free, a comma-separated list: cmos (the print-level mask's bytes), "
             "bar0 (the log device's BAR 0 on a path earlier firmware set up), log-index (the log's write index), "
             "lsr (a UART's line status not ready for up to --lsr-polls polls in a row)")
      .typeName("cmos,bar0,log-index,lsr");
  app.option("--lsr-polls", args.lsrPolls, "with --symbolic lsr: polls in a row it may answer not ready (default 2)")
      .typeName("N")
      .range(1, 64);
  const cli::Option counterexample =
      app.option("--counterexample", args.counterexamplePath,
                 "with --prove: write the first counterexample as a scenario file for --scenario")
          .typeName("FILE");
  app.versionDetail([&args] { return imageIdentity(args.run.imagePath); });
  const cli::Option coverage =
      app.option("--coverage", args.coveragePath,
                 "write the image's lines, functions and branches that the run(s) executed as an lcov tracefile")
          .typeName("FILE");
  args.outputs = {{vcd, &args.run.vcdPath},
                  {dumpLog, &args.run.dumpLogPath},
                  {junit, &args.junitPath},
                  {coverage, &args.coveragePath},
                  {counterexample, &args.counterexamplePath}};
  app.option("--sources", args.sourceRoot,
             "the checkout the PDB's files are found in, for --coverage and --gdb's source map")
      .typeName("DIR");
  app.flag("--help-scenario", args.helpScenario, "every key a scenario file may hold");
  app.footer(
      "Exit status: 0 ran (and passed, for a scenario or a fault matrix), 1 a scenario or a fault-matrix row\n"
      "failed, 2 an error, 3 a --gdb client changed the run (wrote memory or registers).");
}

// The PDB given, or the one beside the image. One given that cannot be read is an error;
// one found beside the image that cannot be read leaves the places to the map, saying so.
void choosePdb(emu::RunSettings& run) {
  const bool given = !run.pdbPath.empty();
  if (!given) {
    const auto beside = std::filesystem::path(run.imagePath).replace_extension(".pdb");
    if (!std::filesystem::exists(beside)) return;
    run.pdbPath = beside.string();
  }
  // Its functions are read now (most reports name places by them); its line tables only
  // when a report first needs a source line.
  std::string error;
  if (emu::sharedFunctionIndex(run.pdbPath, &error)) return;
  if (given) throw emu::LoadError("--pdb: " + error);
  std::cerr << kProgram << ": warning: " << error << "; places are named from the map alone\n";
  run.pdbPath.clear();
}

// No output may be empty, be a file the run reads, or be another output's file.
// --records' number, 1 to 16.
std::optional<unsigned> recordCount(const std::string& text) {
  const auto n = emu::parseUnsigned(text);
  if (!n || *n < 1 || *n > 16) return std::nullopt;
  return static_cast<unsigned>(*n);
}

void checkOutputs(const Arguments& args) {
  std::vector<files::NamedFile> outputs;
  for (const auto& [option, path] : args.outputs) {
    if (option.given()) outputs.push_back({option.name(), *path});
  }
  if (outputs.empty()) return;
  std::vector<files::NamedFile> inputs = {{"--image", args.run.imagePath},
                                          {"--map", args.run.mapPath},
                                          {"--pdb", args.run.pdbPath},
                                          {"--scenario", args.scenario}};
  if (args.all) {
    for (const std::string& file : emu::scenarioFiles(args.scenarioDir)) inputs.push_back({"--scenarios", file});
  } else if (args.scenario.empty()) {
    inputs.push_back({"--scenarios", (std::filesystem::path(args.scenarioDir) / "typical-load.json").string()});
  }
  try {
    files::checkOutputs(outputs, inputs);
  } catch (const files::OutputError& error) {
    throw emu::LoadError(error.what());
  }
}

void complete(Arguments& args) {
  if (!args.budget.empty()) {
    const auto budget = emu::parseUnsigned(args.budget);
    if (!budget || *budget == 0)
      throw emu::LoadError("--budget: \"" + text::printable(args.budget) + "\" is not a positive number");
    if (*budget > emu::kMaxInstructionBudget) {
      throw emu::LoadError("--budget: " + text::printable(args.budget) + " is over the cap of " +
                           std::to_string(emu::kMaxInstructionBudget) + " instructions");
    }
    args.run.budget = budget;
  }
  if (args.run.imagePath.empty()) throw emu::LoadError("--image is required (see --help)");
  if (args.depth != 1 && !args.faultMatrix) throw emu::LoadError("--depth goes with --fault-matrix");
  if (!args.junitPath.empty() && !args.all) throw emu::LoadError("--junit goes with --all");
  if (!args.prove && (args.records != "1" || args.services != "ok" || !args.counterexamplePath.empty() ||
                      !args.symbolic.empty() || args.lsrPolls != 2)) {
    throw emu::LoadError("--records, --services, --symbolic, --lsr-polls and --counterexample go with --prove");
  }
  std::string unknownDevice;
  const auto devices = prove::symbolicDevicesFromList(args.symbolic, &unknownDevice);
  if (!devices) {
    throw emu::LoadError("--symbolic: \"" + text::printable(unknownDevice) +
                         "\" is not one of cmos, bar0, log-index, lsr");
  }
  if (args.lsrPolls != 2 && !devices->lsr) throw emu::LoadError("--lsr-polls goes with --symbolic lsr");
  if (!prove::servicesFromName(args.services)) {
    throw emu::LoadError("--services: \"" + args.services + "\" is not one of ok, classes, symbolic");
  }
  if (args.records != "any" && !recordCount(args.records)) {
    throw emu::LoadError("--records: \"" + text::printable(args.records) + "\" is neither 1 to 16 nor any");
  }
  if (args.run.mapPath.empty()) {
    const auto map = std::filesystem::path(args.run.imagePath).replace_extension(".map");
    if (std::filesystem::exists(map)) args.run.mapPath = map.string();
  }
  choosePdb(args.run);
  checkOutputs(args);
  // The PDB names its sources under a root of no machine's; the debugger's commands map it.
  args.run.pdbSourceRoot = ORVALISK_PDB_SOURCE_ROOT;
  args.run.sourceRoot = std::filesystem::absolute(args.sourceRoot).lexically_normal().string();
}

// Guest coverage of every load the command makes, written when it is done.
class Coverage {
 public:
  explicit Coverage(const Arguments& args) : args_(args) {
    if (args.coveragePath.empty()) return;
    emu::checkLcovTarget(args.coveragePath);  // before the runs, not after them
    image_.emplace(emu::PeImage::fromFile(args.run.imagePath));
    // The PDB --pdb names or the one beside the image (see choosePdb).
    if (args.run.pdbPath.empty())
      throw emu::LoadError("--coverage needs the image's PDB (none readable beside the image; see --pdb)");
    std::string error;
    lines_ = emu::sharedSourceLines(args.run.pdbPath, &error);
    if (!lines_) throw emu::LoadError("--coverage needs the image's PDB: " + error);
    emu::checkPdbMatches(*image_, *lines_, args.run.pdbPath);
    blocks_.emplace(emu::layout::kImageBase, image_->sizeOfImage());
  }
  emu::BlockObserver* observer() { return blocks_ ? &*blocks_ : nullptr; }
  void write(const std::string& testName) const {
    if (!blocks_) return;
    emu::writeLcovFile(args_.coveragePath, emu::lcovText(*blocks_, *image_, *lines_, args_.sourceRoot, testName));
  }

 private:
  const Arguments& args_;
  std::optional<emu::PeImage> image_;
  std::shared_ptr<const pdb::SourceLines> lines_;
  std::optional<emu::BlockCoverage> blocks_;
};

// "typical-load.json" -> "typical_load": lcov's test names are words.
std::string testName(const std::string& name) {
  std::string word = std::filesystem::path(name).stem().string();
  for (char& c : word) {
    // isalnum is undefined for negative values other than EOF, which a plain char can hold for
    // bytes above 0x7F; hence the cast.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  // A path ending in a slash has no stem and would give an empty name.
  return word.empty() ? "orvalisk" : word;
}

using emu::jsonText;

// Runs every scenario file in the directory, sending verdicts to one sink for stdout and, if
// asked, to a second for JUnit. The sinks are declared before the list that refers to them, and so
// are destroyed after it.
int runAll(const Arguments& args) {
  const std::vector<std::string> files = emu::scenarioFiles(args.scenarioDir);
  Coverage coverage(args);
  emu::RunSettings settings = args.run;
  settings.blocks = coverage.observer();
  emu::SuiteTextSink text(std::cout);
  emu::SuiteJsonSink json(std::cout);
  emu::SuiteSinks sinks;
  // The two sinks are unrelated types to the conditional operator; casting one to the base lets
  // the other convert to it, so both branches yield the same reference type.
  sinks.add(args.json ? static_cast<emu::SuiteSink&>(json) : text);
  // The JUnit file is written once the suite has ended, whole (a killed run leaves none).
  emu::JUnitReport junit;
  if (!args.junitPath.empty()) sinks.add(junit);
  const emu::SuiteSummary summary = emu::runSuite(settings, files, sinks);
  // Written whatever the verdicts are, so a suite with failures still leaves its coverage behind.
  coverage.write("all");
  if (!args.junitPath.empty()) {
    emu::writeOutputFile(args.junitPath, "--junit", [&](std::ostream& out) { out << junit.xml(); });
  }
  return summary.failed == 0 ? 0 : kExitFail;
}

// The scenario given, or the typical load.
emu::Scenario chosenScenario(const Arguments& args) {
  if (!args.scenario.empty()) return emu::Scenario::fromFile(args.scenario);
  const auto typical = std::filesystem::path(args.scenarioDir) / "typical-load.json";
  // Prefers the shipped file, so a changed --scenarios directory also changes the default run; the
  // built-in scenario serves when that directory has no such file.
  return std::filesystem::exists(typical) ? emu::Scenario::fromFile(typical.string()) : emu::Scenario::typical();
}

int runFaultMatrix(const Arguments& args) {
  Coverage coverage(args);
  emu::RunSettings settings = args.run;
  settings.blocks = coverage.observer();
  const emu::FaultMatrix matrix = emu::runFaultMatrix(settings, chosenScenario(args), args.depth);
  if (args.json)
    std::cout << jsonText(emu::faultMatrixJson(matrix)) << "\n";
  else
    std::cout << emu::faultMatrixText(matrix);
  coverage.write("fault_matrix_" + testName(matrix.scenario));
  return matrix.pass() ? 0 : kExitFail;
}

int runOne(const Arguments& args) {
  const emu::Scenario scenario = chosenScenario(args);
  Coverage coverage(args);
  emu::RunSettings settings = args.run;
  settings.blocks = coverage.observer();
  settings.lastOfProcess = true;
  const emu::RunOutcome outcome = emu::runScenario(settings, scenario);
  // The typical load's expectation is this module's: another image (another build of the
  // driver, another driver) is judged only against a scenario it was given.
  const std::string name = emu::imageName(outcome.facts);
  std::optional<emu::Verdict> verdict;
  if (!args.scenario.empty() || name == sim::kModuleName) verdict = outcome.verdict;
  if (args.json) {
    std::cout << jsonText(emu::jsonReport(outcome.facts, verdict)) << "\n";
  } else {
    std::cout << emu::textReport(outcome.facts, verdict, args.allCalls);
    if (!verdict) {
      std::cout << "\nverdict       not judged: no scenario given for " << text::printable(name)
                << " (the typical load's expectation is " << sim::kModuleName << "'s; --scenario FILE judges a run)\n";
    }
  }
  coverage.write(testName(args.scenario.empty() ? "typical-load" : args.scenario));
  if (outcome.changedByDebugger) return kExitChanged;
  return !verdict || verdict->pass ? 0 : kExitFail;
}

int runProve(const Arguments& args) {
  prove::ProveOptions options;
  options.imagePath = args.run.imagePath;
  options.anyList = args.records == "any";
  if (!options.anyList) options.records = *recordCount(args.records);
  options.services = *prove::servicesFromName(args.services);
  options.symbolic = *prove::symbolicDevicesFromList(args.symbolic);
  options.symbolic.lsrPolls = args.lsrPolls;
  const prove::ProveResult result = prove::prove(options);
  std::cout << prove::resultText(options, result);
  if (result.proven) return 0;
  if (!args.counterexamplePath.empty()) {
    emu::writeOutputFile(args.counterexamplePath, "--counterexample",
                         [&](std::ostream& out) { out << result.scenarioJson; });
  }
  return kExitFail;
}

}  // namespace

namespace {
int runProgram(int argc, char** argv) {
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
    if (args.prove) return runProve(args);
    return args.all ? runAll(args) : runOne(args);
  } catch (const emu::LoadError& error) {
    cli::error(kProgram, error.what());
  } catch (const std::exception& error) {
    cli::error(kProgram, std::string("internal error: ") + error.what());
  }
  return cli::kExitUsage;
}
}  // namespace

int main(int argc, char** argv) { return files::runReporting(kProgram, runProgram, argc, argv); }
