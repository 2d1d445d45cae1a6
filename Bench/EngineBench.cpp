// What one load costs on a shared engine (the fuzzer's way of running the image): a fresh
// board and tables, the guest state put back, the entry point run; with and without
// gathering the report's facts. Each shipped scenario file given on the command line
// after the benchmark options is measured too, and also on an engine of its own, as the
// emulator command runs it: that benchmark's counters are the load's work (instructions
// and blocks the engine ran, blocks translated and their instructions), which the
// bare-Unicorn baseline is given to do, and the instructions of polling loops counted
// without being run (GuestPoll.cpp).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "emu/Runner.h"
#include "emu/load/SmmLoad.h"
#include "emu/report/RunFacts.h"
#include "emu/scenario/Scenario.h"

#include "files/OutputFile.h"

namespace {

void loadOnSharedEngine(benchmark::State& state, const emu::Scenario& scenario, bool facts, bool poolGuard = true) {
  emu::LoadEngine engine(ORVALISK_IMAGE, ORVALISK_IMAGE_MAP);
  emu::LoadOptions options = emu::loadOptions({}, scenario);
  options.smmCore.poolGuard = poolGuard;
  for (auto _ : state) {
    emu::SmmLoad load(engine, options);
    load.run();
    if (facts) benchmark::DoNotOptimize(emu::collectFacts(load, scenario, false));
    benchmark::DoNotOptimize(load.status());
  }
}

// The first load of a new engine, which translates the image's code as it first runs it
// (the loads after it reuse those translations): what a short run of loads pays extra.
void firstLoadOnNewEngine(benchmark::State& state, const emu::Scenario& scenario) {
  const emu::LoadOptions options = emu::loadOptions({}, scenario);
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = std::make_unique<emu::LoadEngine>(ORVALISK_IMAGE, ORVALISK_IMAGE_MAP);
    state.ResumeTiming();
    {
      emu::SmmLoad load(*engine, options);
      load.run();
      benchmark::DoNotOptimize(load.status());
    }
    state.PauseTiming();
    engine.reset();
    state.ResumeTiming();
  }
}

void loadOnOwnEngine(benchmark::State& state, const emu::Scenario& scenario) {
  emu::LoadOptions options = emu::loadOptions({}, scenario);
  options.imagePath = ORVALISK_IMAGE;
  options.mapPath = ORVALISK_IMAGE_MAP;
  for (auto _ : state) {
    emu::SmmLoad load(options);
    load.run();
    benchmark::DoNotOptimize(load.status());
    const emu::GuestMachine::Work& work = load.engineWork();
    state.counters["instructions"] = static_cast<double>(load.instructions() - work.instructionsRunAhead);
    state.counters["instructionsRunAhead"] = static_cast<double>(work.instructionsRunAhead);
    state.counters["blocks"] = static_cast<double>(work.blocks);
    state.counters["translatedBlocks"] = static_cast<double>(work.translatedBlocks);
    state.counters["translatedInstructions"] = static_cast<double>(work.translatedInstructions);
  }
}

}  // namespace

int main(int argc, char** argv) {
  files::StandardOutput output;  // a benchmark whose figures went nowhere fails
  benchmark::Initialize(&argc, argv);
  std::vector<emu::Scenario> scenarios{
      emu::Scenario::fromFile(std::string(ORVALISK_SCENARIO_DIR) + "/typical-load.json")};
  for (int i = 1; i < argc; ++i) scenarios.push_back(emu::Scenario::fromFile(argv[i]));
  for (const auto& scenario : scenarios) {
    benchmark::RegisterBenchmark(("shared engine/" + scenario.name).c_str(), [&scenario](benchmark::State& s) {
      loadOnSharedEngine(s, scenario, false);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("shared engine, with facts/" + scenario.name).c_str(), [&scenario](
                                                                                             benchmark::State& s) {
      loadOnSharedEngine(s, scenario, true);
    })->Unit(benchmark::kMicrosecond);
    // The heap guard's cost: the same loads with the pool's redzones, quarantine and
    // written-byte watch off (its accesses still go through the check).
    benchmark::RegisterBenchmark(("shared engine, pool unguarded/" + scenario.name).c_str(), [&scenario](
                                                                                                 benchmark::State& s) {
      loadOnSharedEngine(s, scenario, false, false);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("first load/" + scenario.name).c_str(), [&scenario](benchmark::State& s) {
      firstLoadOnNewEngine(s, scenario);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("own engine/" + scenario.name).c_str(), [&scenario](benchmark::State& s) {
      loadOnOwnEngine(s, scenario);
    })->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (auto failure = output.finish()) {
    std::fprintf(stderr, "engine_bench: error: %s\n", failure->c_str());
    return 2;
  }
  return 0;
}
