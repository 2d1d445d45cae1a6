// ns per call of AsciiSPrint and of snprintf on the module's own formats, and how many
// times faster ours is. The two formats differ where the libraries do: snprintf has no
// "%r" (the status name is passed as a string) and writes '\n' as is.
//
// Output: Google Benchmark's table, then one line per format for scripts to pick up:
//   print <format> <AsciiSPrint ns> <snprintf ns> <speedup>
// for example "print AssertLine 39.6 68.1 1.72": single spaces, ns with one decimal,
// speedup = snprintf ns / AsciiSPrint ns with two (the goal is at least 1.50). Each run
// is repeated five times and the medians reported unless the command line says otherwise
// (e.g. --benchmark_repetitions=1); --benchmark_filter=Status keeps one format.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <Library/PrintLib.h>

#include "files/OutputFile.h"

namespace {

constexpr size_t kBufferSize = 256;  // the debug library's message buffer

void printLibAssertLine(benchmark::State& state) {
  char buffer[kBufferSize];
  for (auto _ : state) {
    UINTN n = AsciiSPrint(buffer, sizeof buffer, "ASSERT [%a] %a(%d): %a\n", "Orvalisk",
                          "Universal/Smm/Orvalisk/Orvalisk.cpp", 123, "GuidHob != ((void *) 0)");
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

void snprintfAssertLine(benchmark::State& state) {
  char buffer[kBufferSize];
  for (auto _ : state) {
    int n = std::snprintf(buffer, sizeof buffer, "ASSERT [%s] %s(%d): %s\r\n", "Orvalisk",
                          "Universal/Smm/Orvalisk/Orvalisk.cpp", 123, "GuidHob != ((void *) 0)");
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

void printLibStatus(benchmark::State& state) {
  char buffer[kBufferSize];
  for (auto _ : state) {
    UINTN n = AsciiSPrint(buffer, sizeof buffer, "\nASSERT_EFI_ERROR (Status = %r)\n", RETURN_NOT_FOUND);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

void snprintfStatus(benchmark::State& state) {
  char buffer[kBufferSize];
  const char* name = "Not Found";
  benchmark::DoNotOptimize(name);
  for (auto _ : state) {
    int n = std::snprintf(buffer, sizeof buffer, "\r\nASSERT_EFI_ERROR (Status = %s)\r\n", name);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

void printLibNumbers(benchmark::State& state) {
  char buffer[kBufferSize];
  for (auto _ : state) {
    UINTN n = AsciiSPrint(buffer, sizeof buffer, "bus %02x dev %x fn %d reg 0x%08X = %lx (%d)\n", 1u, 0x1Cu, 4,
                          0x80000000u, 0xFEDCBA9876543210ull, -42);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

void snprintfNumbers(benchmark::State& state) {
  char buffer[kBufferSize];
  for (auto _ : state) {
    int n = std::snprintf(buffer, sizeof buffer, "bus %02x dev %x fn %d reg 0x%08X = %llx (%d)\r\n", 1u, 0x1Cu, 4,
                          0x80000000u, 0xFEDCBA9876543210ull, -42);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(printLibAssertLine);
BENCHMARK(snprintfAssertLine);
BENCHMARK(printLibStatus);
BENCHMARK(snprintfStatus);
BENCHMARK(printLibNumbers);
BENCHMARK(snprintfNumbers);

// Keeps the console output and remembers each benchmark's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // No colour codes: scripts read these lines.
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median stands for the benchmark.
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      nsPerOp_[run.run_name.function_name] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void printSpeedups() const {
    for (const char* format : {"AssertLine", "Status", "Numbers"}) {
      auto oursRun = nsPerOp_.find(std::string("printLib") + format);
      auto libcRun = nsPerOp_.find(std::string("snprintf") + format);
      if (oursRun == nsPerOp_.end() || libcRun == nsPerOp_.end()) continue;  // filtered out
      double ours = oursRun->second;
      double libc = libcRun->second;
      std::printf("print %s %.1f %.1f %.2f\n", format, ours, libc, libc / ours);
    }
  }

 private:
  std::map<std::string, double> nsPerOp_;
};

}  // namespace

int main(int argc, char** argv) {
  files::StandardOutput output;  // a benchmark whose figures went nowhere fails
  // Defaults first, so that the same flags given on the command line win.
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions, aggregatesOnly});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printSpeedups();
  if (auto failure = output.finish()) {
    std::fprintf(stderr, "print_bench: error: %s\n", failure->c_str());
    return 2;
  }
  return 0;
}
