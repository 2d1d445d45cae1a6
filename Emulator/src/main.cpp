// orvalisk-emu: loads the driver image the way the SMM core does and runs it on the
// simulated board, then reports what it did.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "emu/EfiStatus.h"
#include "emu/PeImage.h"
#include "emu/Report.h"
#include "emu/Scenario.h"
#include "emu/SmmLoad.h"
#include "emu/Vcd.h"

namespace {

constexpr int kExitFail = 1;   // a scenario's outcome differs from its expectation
constexpr int kExitError = 2;  // bad arguments, a bad image or a bad scenario file

const char kUsage[] =
    "usage: orvalisk-emu --image Orvalisk.efi [--map Orvalisk.map] [options]\n"
    "\n"
    "Loads the image as the SMM core would (header checks, relocation to an SMRAM base),\n"
    "runs _ModuleEntryPoint on the emulated board and prints a report.\n"
    "\n"
    "  (no scenario)        the typical load (scenarios/typical-load.json)\n"
    "  --scenario FILE      run one scenario file and judge it against its expectation\n"
    "  --all                run every shipped scenario, one PASS/FAIL line each;\n"
    "                       exit status 1 if any fails\n"
    "  --scenarios DIR      where --all and the typical load look (default: the shipped set)\n"
    "  --json               the report (or the --all verdicts) as JSON\n"
    "  --trace              add the full access trace (ports, MMIO, MSRs) to the report\n"
    "  --vcd FILE           write both UART transmit lines and the diagnostic ports as a\n"
    "                       Value Change Dump (1 ns timescale, virtual time)\n"
    "  --budget N           instruction budget (a run that exceeds it is reported as a hang)\n"
    "  --help               this text\n"
    "\n"
    "Exit status: 0 ran (and passed, for a scenario), 1 a scenario failed, 2 an error.\n";

struct Arguments {
  std::string image, map, scenario, vcd, scenarioDir = ORVALISK_DEFAULT_SCENARIO_DIR;
  bool all = false, json = false, trace = false, help = false;
  // Stays empty when the flag is absent, so that the scenario's own budget applies.
  std::optional<uint64_t> budget;
};

Arguments parseArguments(int argc, char** argv) {
  Arguments args;
  // Takes the loop index by reference and moves it on, so the value is not read again as a flag.
  // Whatever follows is accepted, even if it starts with dashes.
  auto value = [&](int& i, const std::string& flag) -> std::string {
    if (i + 1 >= argc) throw emu::LoadError(flag + " needs a value (see --help)");
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--image") args.image = value(i, arg);
    else if (arg == "--map") args.map = value(i, arg);
    else if (arg == "--scenario") args.scenario = value(i, arg);
    else if (arg == "--scenarios") args.scenarioDir = value(i, arg);
    else if (arg == "--vcd") args.vcd = value(i, arg);
    else if (arg == "--all") args.all = true;
    else if (arg == "--json") args.json = true;
    else if (arg == "--trace") args.trace = true;
    else if (arg == "--help" || arg == "-h") args.help = true;
    else if (arg == "--budget") {
      const std::string text = value(i, arg);
      size_t used = 0;
      uint64_t budget = 0;
      try {
        // Base 0 lets the prefix choose the radix: "0x10" is 16 and "010" is 8.
        budget = std::stoull(text, &used, 0);
      } catch (const std::exception&) {
        used = 0;
      }
      // `used` falls short of the length for trailing text such as "100k". The digit test refuses
      // leading spaces and signs, which stoull accepts: "-1" would wrap to the largest 64-bit
      // value. An empty text leaves the budget at 0 and is refused before text[0] is looked at.
      if (used != text.size() || budget == 0 || !std::isdigit(static_cast<unsigned char>(text[0]))) throw emu::LoadError("--budget: \"" + text + "\" is not a positive number");
      args.budget = budget;
    } else {
      throw emu::LoadError("unknown argument \"" + arg + "\" (see --help)");
    }
  }
  // These checks wait until all arguments are read, so flags may come in any order. Asking for
  // help lifts the need for an image.
  if (!args.help && args.image.empty()) throw emu::LoadError("--image is required (see --help)");
  if (args.all && !args.scenario.empty()) throw emu::LoadError("--all and --scenario exclude each other");
  if (args.all && !args.vcd.empty()) throw emu::LoadError("--vcd records one run: give --scenario, not --all");
  // Without --map, a file beside the image is tried: "out/Orvalisk.efi" looks for
  // "out/Orvalisk.map". If there is none the path stays empty and the run goes on without symbols.
  if (args.map.empty() && !args.image.empty()) {
    const auto map = std::filesystem::path(args.image).replace_extension(".map");
    if (std::filesystem::exists(map)) args.map = map.string();
  }
  return args;
}

// A path or file name need not be UTF-8; such bytes become U+FFFD instead of failing the dump.
std::string jsonText(const nlohmann::json& json) {
  return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct Outcome {
  emu::RunFacts facts;
  emu::Verdict verdict;
};

// Builds a new SmmLoad for each call, so no board or guest memory state carries over from one
// scenario to the next. The facts are gathered while that object is still alive.
Outcome runScenario(const Arguments& args, const emu::Scenario& scenario) {
  emu::LoadOptions options;
  options.imagePath = args.image;
  options.mapPath = args.map;
  options.platform = scenario.platform;
  options.smmCore = scenario.smmCore;
  options.instructionBudget = args.budget.value_or(scenario.instructionBudget);
  emu::SmmLoad load(options);
  load.run();
  // The capture has to follow the run, since it reads what the board recorded. It comes before
  // judging, so a scenario that fails its expectation still leaves its waveform file.
  if (!args.vcd.empty()) emu::writeVcdFile(args.vcd, emu::captureBoard(load.platform()));
  emu::RunFacts facts = emu::collectFacts(load, scenario, args.trace);
  emu::Verdict verdict = emu::judge(scenario, facts);
  // The verdict is computed before the facts are moved from.
  return {std::move(facts), std::move(verdict)};
}

std::vector<std::string> shippedScenarios(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code error;
  // With the error_code overload, a directory that cannot be opened gives an end iterator instead
  // of an exception; the loop is then skipped and the error is reported below.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().string());
  }
  if (error) throw emu::LoadError("cannot list scenarios in " + dir + ": " + error.message());
  if (files.empty()) throw emu::LoadError("no scenario files (*.json) in " + dir);
  // Directory order is unspecified; sorting gives the same report order on each run.
  std::sort(files.begin(), files.end());
  return files;
}

// A scenario that fails its expectation is counted and the loop goes on, but an exception, such as
// one for a bad scenario file, ends the whole run. In JSON mode nothing has been printed by then,
// because the array is written after the loop.
int runAll(const Arguments& args) {
  nlohmann::json results = nlohmann::json::array();
  int failed = 0;
  const std::vector<std::string> files = shippedScenarios(args.scenarioDir);
  for (const auto& file : files) {
    const emu::Scenario scenario = emu::Scenario::fromFile(file);
    const Outcome outcome = runScenario(args, scenario);
    failed += outcome.verdict.pass ? 0 : 1;
    // The status is shown for a run that returned; otherwise the kind of stop takes its place.
    // Pass or fail comes from the verdict, not from this text.
    const std::string result = outcome.facts.stop.kind == emu::StopKind::Returned
                                   ? std::string("returned ") + emu::statusName(outcome.facts.status)
                                   : std::string("stopped: ") + emu::stopKindName(outcome.facts.stop.kind);
    const emu::RunFacts& facts = outcome.facts;
    const std::string console = facts.uarts.empty() ? std::string() : emu::escape(facts.uarts[0].transcript);
    const std::string log = facts.logText ? emu::escape(*facts.logText) : std::string();
    if (args.json) {
      // A null memoryLog means no log text was obtained, and memoryLogNote goes with it; an empty
      // string means a log with no text in it.
      results.push_back({{"scenario", scenario.name}, {"pass", outcome.verdict.pass}, {"result", result},
                         {"failures", outcome.verdict.failures}, {"instructions", facts.instructions},
                         {"console", console}, {"consoleIdentical", facts.uartsIdentical},
                         {"memoryLog", facts.logText ? nlohmann::json(log) : nlohmann::json(nullptr)},
                         {"memoryLogNote", facts.logNote}});
      continue;
    }
    // The cast matches %llu on platforms where uint64_t is unsigned long.
    std::printf("%s %-28s %s, %llu instructions\n", outcome.verdict.pass ? "PASS" : "FAIL", scenario.name.c_str(),
                result.c_str(), static_cast<unsigned long long>(facts.instructions));
    for (const auto& why : outcome.verdict.failures) std::printf("     %s\n", why.c_str());
    // What an engineer would read off the board: the console (both UARTs carry the same
    // bytes unless said otherwise) and the decoded memory log.
    std::printf("     console  \"%s\"%s\n", console.c_str(), facts.uartsIdentical ? "" : " (0x2f8 differs)");
    if (facts.logText) std::printf("     log      \"%s\"\n", log.c_str());
    else std::printf("     log      (%s)\n", facts.logNote.c_str());
  }
  if (args.json) std::cout << jsonText(results) << "\n";
  else std::printf("%d of %zu scenarios failed\n", failed, files.size());
  // The count is reduced to one fixed status because many systems keep just the low eight bits:
  // 256 failures returned as such would look like success.
  return failed ? kExitFail : 0;
}

int runOne(const Arguments& args) {
  emu::Scenario scenario;
  if (!args.scenario.empty()) {
    scenario = emu::Scenario::fromFile(args.scenario);
  } else {
    const auto typical = std::filesystem::path(args.scenarioDir) / "typical-load.json";
    // The typical load falls back to the built-in scenario when the directory lacks the file, so a
    // plain run does not depend on the shipped set. A path given with --scenario has no such
    // fallback.
    scenario = std::filesystem::exists(typical) ? emu::Scenario::fromFile(typical.string()) : emu::Scenario::typical();
  }
  const Outcome outcome = runScenario(args, scenario);
  if (args.json) std::cout << jsonText(emu::jsonReport(outcome.facts, outcome.verdict)) << "\n";
  else std::cout << emu::textReport(outcome.facts, outcome.verdict);
  return outcome.verdict.pass ? 0 : kExitFail;
}

}  // namespace

// Both handlers fall through to the final return, so errors end with status 2 and stay distinct
// from a failed scenario's 1. Their messages go to stderr, which keeps them out of a report or
// JSON read from stdout.
int main(int argc, char** argv) {
  try {
    const Arguments args = parseArguments(argc, argv);
    if (args.help) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    return args.all ? runAll(args) : runOne(args);
  } catch (const emu::LoadError& error) {
    std::fprintf(stderr, "orvalisk-emu: error: %s\n", error.what());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvalisk-emu: internal error: %s\n", error.what());
  }
  return kExitError;
}
